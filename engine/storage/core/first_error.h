// VktFirstError: the clean-up rule of the storage core's closes and flushes.
//
// A close or flush that must finish several steps runs each one through
// Run(): a CVktException (or a failed allocation) raised by a step is held,
// the first one only, and the next step runs. Throw() at the end throws the
// held exception, if any. This is the one place where the rule is written.
#ifndef VKT_ENGINE_STORAGE_CORE_FIRST_ERROR_H_
#define VKT_ENGINE_STORAGE_CORE_FIRST_ERROR_H_

#include <new>
#include <optional>
#include <utility>

#include "engine/base/bridge.h"
#include "engine/base/exception.h"

class VktFirstError {
 public:
  template <class Step>
  void Run(Step&& step) noexcept {
    try {
      std::forward<Step>(step)();
    } catch (const CVktException& e) {
      Keep(e);
    } catch (const std::bad_alloc&) {
      Keep(CVktException(VKT_RC_MEMORY, kVktErrBridgeNoMemory));
    }
  }

  void Keep(const CVktException& e) {
    if (!first_) first_.emplace(e);
  }

  bool held() const { return first_.has_value(); }

  // Throws the first exception held; returns when none was raised.
  void Throw() const {
    if (first_) throw *first_;
  }

 private:
  std::optional<CVktException> first_;
};

#endif  // VKT_ENGINE_STORAGE_CORE_FIRST_ERROR_H_
