// One owner for every C handle: a unique_ptr whose deleter is the library's
// own free function, so that each kind of handle is freed one way, on every
// path.
#pragma once

#include <memory>

namespace zek {

template <auto Free>
struct FreedWith {
  void operator()(auto* handle) const noexcept { Free(handle); }
};

/// A `T*` owned, freed with `Free`.
template <class T, auto Free>
using Owned = std::unique_ptr<T, FreedWith<Free>>;

}  // namespace zek
