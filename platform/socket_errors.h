// Windows Sockets error numbers: one list of number, name and the text the operator reads.
// The drivers speak these numbers on every system; the native layer maps errno onto them.
#pragma once

namespace plat {

// X(number, name, text); the name is the Winsock one without its "WSAE" prefix, in words.
#define KIV_SOCKET_ERRORS(X)                                                                                           \
    X(10004, Interrupted, "Interrupted system call")                                                                   \
    X(10009, BadHandle, "Bad file number")                                                                             \
    X(10013, AccessDenied, "Access denied")                                                                            \
    X(10014, BadAddress, "Bad address")                                                                                \
    X(10022, InvalidArgument, "Invalid argument")                                                                      \
    X(10024, TooManyOpenFiles, "Too many open files")                                                                  \
    X(10035, WouldBlock, "Operation would block")                                                                      \
    X(10036, InProgress, "Operation now in progress")                                                                  \
    X(10037, AlreadyInProgress, "Operation already in progress")                                                       \
    X(10038, NotSocket, "Socket operation on non-socket")                                                              \
    X(10039, DestinationRequired, "Destination address required")                                                      \
    X(10040, MessageTooLong, "Message too long")                                                                       \
    X(10041, WrongProtocolType, "Protocol is wrong type for socket")                                                   \
    X(10042, BadProtocolOption, "Bad protocol option")                                                                 \
    X(10043, ProtocolNotSupported, "Protocol not supported")                                                           \
    X(10044, SocketTypeNotSupported, "Socket type not supported")                                                      \
    X(10045, OperationNotSupported, "Operation not supported on socket")                                               \
    X(10046, ProtocolFamilyNotSupported, "Protocol family not supported")                                              \
    X(10047, AddressFamilyNotSupported, "Address family not supported by protocol family")                             \
    X(10048, AddressInUse, "Address already in use")                                                                   \
    X(10049, AddressNotAvailable, "Can't assign requested address")                                                    \
    X(10050, NetworkDown, "Network is down")                                                                           \
    X(10051, NetworkUnreachable, "ICMP network unreachable")                                                           \
    X(10052, NetworkReset, "Network was reset")                                                                        \
    X(10053, ConnectionAborted, "Software caused connection abort")                                                    \
    X(10054, ConnectionReset, "Connection reset by peer")                                                              \
    X(10055, NoBufferSpace, "No buffer space is supported")                                                            \
    X(10056, AlreadyConnected, "Socket is already connected")                                                          \
    X(10057, NotConnected, "Socket is not connected")                                                                  \
    X(10058, Shutdown, "Can't send after socket shutdown")                                                             \
    X(10059, TooManyReferences, "Too many references")                                                                 \
    X(10060, TimedOut, "Connection timed out")                                                                         \
    X(10061, ConnectionRefused, "Connection refused")                                                                  \
    X(10062, SymbolicLinkLoop, "Too many levels of symbolic links")                                                    \
    X(10063, NameTooLong, "Name too long")                                                                             \
    X(10064, HostDown, "Host is down")                                                                                 \
    X(10065, HostUnreachable, "Host is unreachable")                                                                   \
    X(10066, DirectoryNotEmpty, "Directory not empty")                                                                 \
    X(10067, TooManyProcesses, "EPROCLIM returned")                                                                    \
    X(10068, TooManyUsers, "EUSERS returned")                                                                          \
    X(10069, DiskQuota, "Disk quota exceeded")                                                                         \
    X(10070, StaleHandle, "ESTALE returned")                                                                           \
    X(10071, Remote, "The object is remote")                                                                           \
    X(10091, SystemNotReady, "System not ready")                                                                       \
    X(10092, VersionNotSupported, "Version is not supported")                                                          \
    X(10093, NotInitialized, "Not initialized")                                                                        \
    X(11001, HostNotFound, "Host not found")                                                                           \
    X(11002, TryAgain, "Try again")                                                                                    \
    X(11003, NonRecoverable, "Non-recoverable error")                                                                  \
    X(11004, NoDataRecord, "No data record available")

// One list feeds two expansions: a constant for each row, and the case labels of socketErrorText.
// KIV_SOCKET_ERRORS takes the name of another macro and calls it once per row with number, name
// and text, so the macro passed in decides what a row turns into. A row added to the list
// therefore gains its constant and its text together. Each row but the last must end in a
// backslash, and a // comment inside the list would swallow the rows after it, because lines are
// joined before comments are removed.
#define KIV_SOCKET_ERROR_CONSTANT(number, name, text) constexpr int kErr##name = number;
// The row for 10035 becomes "constexpr int kErrWouldBlock = 10035;". The name is pasted onto kErr,
// so it must be a single identifier part without spaces, and using it for two rows stops the build
// with a redefinition. The semicolon comes from the helper macro, which is why none follows here.
// Being constexpr, the constants have internal linkage, so several source files can include this
// header without clashing at link time.
KIV_SOCKET_ERRORS(KIV_SOCKET_ERROR_CONSTANT)
#undef KIV_SOCKET_ERROR_CONSTANT

// The text of a Windows Sockets error number; "Unknown" for every number not in the list.
inline const char* socketErrorText(int number) {
    // Matches the number itself, with no table to set up and no shared state, so threads may call
    // this at the same time. The result points to a string literal: it lasts as long as the
    // program, and the caller must neither free nor change it. For example, 10061 returns
    // "Connection refused".
    switch (number) {
#define KIV_SOCKET_ERROR_CASE(n, name, text)                                                                           \
    case n:                                                                                                            \
        return text;
        // Each row turns into a case that returns at once, so no row falls through into the next
        // and their order has no effect on the result. Case labels must differ, so a number
        // entered twice fails to compile, even under two different names. The name is not used in
        // this expansion, just as the text is not used in the one for the constants.
        KIV_SOCKET_ERRORS(KIV_SOCKET_ERROR_CASE)
#undef KIV_SOCKET_ERROR_CASE
    default:
        // Reached by 0, by negative values and by the gaps in the list, such as 10072 to 10090. A
        // raw errno value ends up here too: Linux's usual ECONNREFUSED, 111, gives "Unknown",
        // whereas its mapped number 10061 finds its text. The result is never null, so it can go
        // straight into a formatted message, but it does not carry the number; a caller that wants
        // to show which error was unknown has to print that itself.
        return "Unknown";
    }
}

} // namespace plat
