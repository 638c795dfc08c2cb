#pragma once

#include <functional>

// The beep. Window programs install their toolkit's beep; a command-line
// program rings the terminal bell on its error stream.
namespace Sound {

void beep();
void setBeepFunction(std::function<void()> function);

} // namespace Sound
