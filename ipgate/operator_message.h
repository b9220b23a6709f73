// The operator's message boxes, titled "Socket", shown when a port cannot be opened.
#pragma once
namespace ipgate {

// The text under a stop sign: the port cannot be opened.
void ShowSocketMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace ipgate
