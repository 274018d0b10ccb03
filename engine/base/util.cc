/*
 * Small helpers for time text, tokenizing, buffer growth, sorting and a pointer stack. They keep
 * no state of their own: the caller holds the token position, the buffer record and the stack.
 * Those that can run out of memory report it through the ApiStatus.
 */
#include "engine/base/util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/base/status.h"

void vktTimeText(const time_t* t, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  // The buffer reads as an empty string if the time cannot be converted or the text does not fit.
  buffer[0] = '\0';
  struct tm tmv;
  time_t now = t != nullptr ? *t : std::time(nullptr);
  if (localtime_r(&now, &tmv) == nullptr) return;
  // %a and %b are locale names; the engine never calls setlocale, so they
  // are those of the C locale.
  if (std::strftime(buffer, size, "%a %b %d %H:%M:%S %Y\n", &tmv) == 0) buffer[0] = '\0';
}

char* vktNextToken(char* string, const char* delimiters, char** state) {
  // A null string resumes at *state. With "a,,b" and ",", the calls return "a", "b" and then null.
  char* p = string != nullptr ? string : *state;
  if (p == nullptr) return nullptr;
  p += std::strspn(p, delimiters);
  if (*p == '\0') {
    *state = p;
    return nullptr;
  }
  char* end = p + std::strcspn(p, delimiters);
  if (*end != '\0') {
    *end = '\0';
    *state = end + 1;
  } else {
    *state = end;
  }
  return p;
}

int vktGrowBuffer(int newsize, VktGrowBufferRec* buffer, char** end, char** cursor, int limit_retcode,
                  int limit_errcode, ApiStatus* st) {
  if (newsize >= kVktGrowLimit) {
    vktSetStatus(st, limit_retcode, limit_errcode);
    return -1;
  }
  // The cursor is kept as an offset because realloc may move the block. On failure the buffer, end
  // and cursor keep their old values.
  ptrdiff_t at = (cursor != nullptr && *cursor != nullptr) ? *cursor - buffer->start : 0;
  char* grown = static_cast<char*>(std::realloc(buffer->start, static_cast<size_t>(newsize)));
  if (grown == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrGrowMemory);
    return -1;
  }
  buffer->start = grown;
  buffer->size = newsize;
  if (end != nullptr) *end = grown + newsize;
  if (cursor != nullptr) *cursor = grown + at;
  return 0;
}

int vktSortInts(int* values, int count, ApiStatus* st) {
  if (vktQuickSort(values, count) != 0) {
    vktSetStatus(st, VKT_RC_MEMORY, 0);
    return -1;
  }
  return 0;
}

int vktPointerStackPush(VktPointerStack* stack, void* pointer, ApiStatus* st) {
  if (stack->count >= stack->capacity) {
    int cap = stack->capacity + 256;
    void** grown = static_cast<void**>(std::realloc(stack->items, sizeof(void*) * cap));
    if (grown == nullptr) {
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrPointerStack);
      // Failure is 1 here, not -1, and the items already stacked stay valid.
      return 1;
    }
    stack->items = grown;
    stack->capacity = cap;
  }
  stack->items[stack->count++] = pointer;
  return 0;
}

void* vktPointerStackPop(VktPointerStack* stack) {
  // Null means empty, so a pushed null pointer looks the same to the caller.
  if (stack->count == 0) return nullptr;
  return stack->items[--stack->count];
}

void vktPointerStackFree(VktPointerStack* stack) {
  // Frees the array but not the objects its pointers refer to; the stack can be used again
  // afterwards.
  std::free(stack->items);
  stack->items = nullptr;
  stack->count = stack->capacity = 0;
}
