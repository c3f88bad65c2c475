#include "framework/threads.h"

#include "framework/exception.h"

TThread::~TThread() {
  Terminate();
  if (thread_.joinable()) thread_.join();
}

void TThread::Start() {
  if (thread_.joinable()) throw EThread("Thread already started");
  thread_ = std::thread([this] {
    try {
      Execute();
    } catch (...) {
      // A thread's failure has nowhere to go; Execute should catch its own.
    }
    finished_ = true;
  });
}

void TThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}
