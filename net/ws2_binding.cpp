#include "net/ws2_binding.h"

#include <algorithm>

#include "net/exceptions.h"

namespace ws2 {

namespace {

// The "library handle": on Linux nothing is loaded, only started.
std::atomic<bool> library_loaded{false};

// Plain storage without a destructor: the table is reset at program end,
// after other static objects may already be gone.
constexpr int kMaxEntries = 64;
void (*resets[kMaxEntries])() = {};
std::atomic<int> reset_count{0};

#define TERVOLIN_WS2_NAME(fn) #fn,
const char* const entry_names[] = {TERVOLIN_WS2_FUNCTIONS(TERVOLIN_WS2_NAME)};
#undef TERVOLIN_WS2_NAME

const char* const kLibraryFile = "WS2_32.DLL";

// The system's text for "not started", as the stub error shows it.
const char* const kNotInitialisedText = "Either the application has not called WSAStartup, or WSAStartup failed.";

}  // namespace

bool LibraryLoaded() { return library_loaded.load(); }

int Startup(std::uint16_t version, platform::WSAData* data) { return StartupFrom(kLibraryFile, version, data); }

int StartupFrom(const char* libraryFile, std::uint16_t version, platform::WSAData* data) {
  if (library_loaded.load()) return 0;
  int error = 0;
  if (!platform::LoadSocketLibrary(libraryFile, &error))
    throw EIdWS2StubError(Format("Error on loading Winsock2 library (%s)", libraryFile), error,
                          platform::SystemErrorText(error));
  BindOrRaise("WSAStartup");
  int rc = platform::WSAStartup(version, data);
  if (rc == 0) library_loaded.store(true);
  return rc;
}

void Unload() {
  if (!library_loaded.exchange(false)) return;
  int n = std::min(reset_count.load(), kMaxEntries);
  for (int i = 0; i < n; ++i)
    if (resets[i] != nullptr) resets[i]();
  platform::FreeSocketLibrary();
}

void RaiseNotLoaded(const char* function) {
  throw EIdWS2StubError(Format("Error on call Winsock2 library function %s", function), platform::WSANOTINITIALISED,
                        kNotInitialisedText);
}

void BindOrRaise(const char* function) {
  int error = 0;
  if (!platform::BindSocketFunction(function, &error))
    throw EIdWS2StubError(Format("Error on call Winsock2 library function %s", function), error,
                          platform::SystemErrorText(error));
}

void RegisterReset(void (*reset)()) {
  int slot = reset_count.fetch_add(1);
  if (slot < kMaxEntries) resets[slot] = reset;
}

const char* const* EntryNames(int* count) {
  *count = static_cast<int>(sizeof entry_names / sizeof entry_names[0]);
  return entry_names;
}

}  // namespace ws2
