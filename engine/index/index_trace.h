// Text-trace entries of the indexing workers (written only while the text
// trace is on).
#ifndef VKT_ENGINE_INDEX_INDEX_TRACE_H_
#define VKT_ENGINE_INDEX_INDEX_TRACE_H_

#include <cstdio>
#include <cstring>

#include "engine/base/export_frame.h"
#include "engine/base/trace.h"

inline void vktIndexTraceTitle(const char* title) {
  if (vktTextTraceOn()) vktTrace(stderr, title, nullptr, nullptr, 0);
}

inline void vktIndexTraceParam(const char* name, const void* addr, int size) {
  if (vktTextTraceOn()) vktTrace(stderr, nullptr, name, addr, size);
}

inline void vktIndexTraceString(const char* name, const char* s) {
  if (vktTextTraceOn()) {
    vktTrace(stderr, nullptr, name, s, s != nullptr ? static_cast<int>(std::strlen(s)) : 0);
  }
}


#endif  // VKT_ENGINE_INDEX_INDEX_TRACE_H_
