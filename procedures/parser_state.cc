#include "procedures/parser_state.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<int> live_states{0};

// The allocation the test hook is to fail, counted down per call; 0: none.
thread_local int fail_countdown = 0;

// The thread's slot. Its destructor runs when the thread ends (and for the
// main thread at exit) and frees the thread's record; a thread that never
// parses never touches it and so allocates nothing.
struct StateSlot {
  ParserState* state = nullptr;
  ~StateSlot() { freeParserState(&state); }
};
thread_local StateSlot slot;

}  // namespace

void* allocateParserMemory(std::size_t bytes, bool zeroed) {
  if (fail_countdown > 0 && --fail_countdown == 0) return nullptr;
  return zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
}

void initParserState(ParserState* state) {
  if (state == nullptr) return;
  state->first_token = 1;
  state->scan_state = '0';
}

void freeParserState(ParserState** state) {
  if (state == nullptr || *state == nullptr) return;
  ParserState* s = *state;
  std::free(s->text);
  std::free(s->upper_text);
  std::free(s->token_buffers);
  std::free(s);
  *state = nullptr;
  live_states.fetch_sub(1, std::memory_order_relaxed);
}

ParserState* acquireParserState() {
  if (slot.state == nullptr) {
    auto* s = static_cast<ParserState*>(allocateParserMemory(sizeof(ParserState), true));
    if (s == nullptr) return nullptr;
    live_states.fetch_add(1, std::memory_order_relaxed);
    slot.state = s;
    initParserState(s);
  }
  ParserState* s = slot.state;
  if (s->text == nullptr) {
    s->text = static_cast<wchar_t*>(allocateParserMemory(kTermBufferChars * sizeof(wchar_t), true));
  }
  if (s->upper_text == nullptr) {
    s->upper_text =
        static_cast<wchar_t*>(allocateParserMemory(kTermBufferChars * sizeof(wchar_t), true));
  }
  if (s->token_buffers == nullptr) {
    s->token_buffers =
        static_cast<char**>(allocateParserMemory(kTokenBufferSlots * sizeof(char*), true));
  }
  if (s->text == nullptr || s->upper_text == nullptr || s->token_buffers == nullptr) return nullptr;
  return s;
}

int liveParserStatesForTest() { return live_states.load(std::memory_order_relaxed); }

void failParserAllocationForTest(int nth) { fail_countdown = nth; }
