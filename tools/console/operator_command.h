// What the operator types at the console, one command per line.
#pragma once
#include <cstdint>
#include <string>

namespace kivconsole {

enum class OperatorAction {
    Nothing, // empty line
    Help,
    SendData,  // text + CR as a Data write to a channel
    Command,   // a command text (C, D, I, or any) as a Command write to a channel
    Version,   // StatKivDriver request 21
    Parameter, // StatKivDriver request 19 with a parameter text ("A 5", "M 0")
    SendUi,    // an Unproto write: destination, source, via and the text + CR
    Who,       // the mailbox's callers
    ClosePort,
    OpenPort,
    Quit,
    Invalid // `hint` says what is wrong
};

struct OperatorCommand {
    OperatorAction action = OperatorAction::Nothing;
    int32_t channel = 0;
    std::string text;                     // data line, command text or parameter text
    std::string source, destination, via; // SendUi; via: digipeaters separated by blanks
    std::string hint;                     // Invalid: one line
};

// `channelCount` bounds the channel numbers: data goes to 1..N, commands to 0..N.
OperatorCommand parseOperatorLine(const std::string& line, int32_t channelCount);

// The help text, one command per line.
extern const char* const kOperatorHelp[];

} // namespace kivconsole
