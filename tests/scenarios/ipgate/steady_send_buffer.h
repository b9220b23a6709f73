// The pending count's send-buffer term is 0 while a channel's send buffer keeps the size the
// port took as its reference, as under Windows and Wine. Linux tunes a socket's size as it
// goes, so the native build fixes the channel's size and makes the port's reference the same
// (steady_send_buffer_native.cpp); under Wine there is nothing to do (steady_send_buffer_wine.cpp).
#pragma once
#include <cstdint>

// For the port's channel; true when the size is steady. Returns once the host has read what it changed.
bool holdSendBufferSteady(std::int32_t port, std::int32_t channel);
