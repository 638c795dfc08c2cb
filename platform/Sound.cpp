/*
 * Calls the installed beep function, or writes the bell character to standard error when none is
 * set; an empty function brings the bell back.
 */
#include "Sound.h"

#include <cstdio>

namespace {

std::function<void()>& beepFunction()
{
    static std::function<void()> function;
    return function;
}

} // namespace

namespace Sound {

void beep()
{
    if (beepFunction()) {
        beepFunction()();
        return;
    }
    std::fputc('\a', stderr);
    std::fflush(stderr);
}

void setBeepFunction(std::function<void()> function)
{
    beepFunction() = std::move(function);
}

} // namespace Sound
