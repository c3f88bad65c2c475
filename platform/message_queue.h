// The process's message queue: a small stand-in for the window-message calls
// the event-driven code is written against (hidden notification windows,
// posted messages, message timers), shaped like those calls so that a Win32
// build maps them one to one.
//
// One queue per process, owned by the thread that first uses it (the
// user-interface thread). PostMessage may be called from any thread; every
// other call belongs to the queue's thread. On Linux the whole queue is one
// epoll descriptor (QueueDescriptor) that a GUI loop can watch, so the GUI
// loop and this queue are one loop.
#pragma once

#include <cstdint>

namespace platform {

struct NotifyWindow;  // opaque
using HWND = NotifyWindow*;
using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

// A hidden window: receives posted messages, timer messages and socket
// notices through its procedure. The class name only labels it.
HWND CreateWindowEx(const char* className, WNDPROC proc);
// Destroys the window, kills its timers and drops messages still queued for it.
bool DestroyWindow(HWND window);
// One extra window word, as a registered class with one extra word would have.
LPARAM SetWindowLong(HWND window, LPARAM value);
LPARAM GetWindowLong(HWND window);
LRESULT DefWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
bool IsWindow(HWND window);

// Thread-safe. Returns false for a destroyed or null window.
bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

// A WM_TIMER (wParam = id) every `elapseMs` ms while set; setting an existing
// id again restarts its countdown. Returns false when refused (elapse 0, no window).
bool SetTimer(HWND window, WPARAM id, UINT elapseMs);
bool KillTimer(HWND window, WPARAM id);

// Dispatches everything that is ready now (posted messages, due timers, socket
// readiness turned into notices) and returns at once.
void PumpMessages();
// Blocks until something is ready to dispatch or `timeoutMs` has passed
// (negative: no limit). Dispatches nothing. Returns true when something is ready.
bool WaitMessage(int timeoutMs);
// The descriptor that becomes readable whenever something is ready to dispatch.
int QueueDescriptor();

// Called by PumpMessages after the queue has been pumped once; the GUI layer
// installs one to process its own pending events, so that one "run the
// message queue once" call covers both. Not called re-entrantly: a
// PumpMessages made while the hook runs pumps the queue only.
using IdleHook = void (*)();
void SetPumpHook(IdleHook hook);
// PumpMessages without the hook: what the GUI loop itself calls when
// QueueDescriptor becomes readable (its own events are being processed then).
void DispatchPending();

// Low level hook for socket notices: the queue watches `fd` for the given
// readiness (bit 1 readable, bit 2 writable, bit 4 hang-up/error) and calls
// `ready(fd, events, context)` from PumpMessages. Passing events 0 stops watching.
// Readiness is level-triggered: a descriptor that stays ready is reported on
// every pump (and keeps WaitMessage from blocking) until the caller consumes
// it or narrows the events; hang-up/error is reported whenever the system
// flags it, asked for or not. Stop watching before closing the descriptor.
using DescriptorReady = void (*)(int fd, unsigned events, void* context);
constexpr unsigned kWatchReadable = 1, kWatchWritable = 2, kWatchHangup = 4;
bool WatchDescriptor(int fd, unsigned events, DescriptorReady ready, void* context);

// Turns the system's requests to end the program into `msg` for `window`,
// dispatched by the pump like a posted message (wParam: the request's
// number): on Linux SIGTERM, SIGINT and SIGHUP (log-out, `kill`, Ctrl+C,
// the terminal closed), on Windows Ctrl+C and Ctrl+Break in the program's
// console (the end of the session comes to the windows themselves). Only the
// first request is turned into a message: a second one ends the program at
// once, as it would without this. Returns false when it could not be set up.
bool NotifyOnEndRequest(HWND window, UINT msg);

}  // namespace platform
