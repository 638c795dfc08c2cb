#pragma once

#include <functional>

// Reports from the workers reach their owner on the main thread. `post`
// queues the call and returns at once; `postAndWait` holds the calling
// worker until the main thread has run it (and runs it directly when called
// on the main thread itself).
namespace QVMainThread {

void post(std::function<void()> call);
void postAndWait(std::function<void()> call);
bool isMainThread();

} // namespace QVMainThread
