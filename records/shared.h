// Bottom layer: access to record fields that the main thread and the audio
// thread share.
//
// The records stay plain (the host hands them out zero-filled); a shared field
// is read and written through std::atomic_ref, relaxed unless the caller names
// an order. On this hardware a relaxed load or store of an aligned double or
// pointer is an ordinary move.
#pragma once

#include <atomic>

template <class T>
inline T shared_load(const T& field, std::memory_order order = std::memory_order_relaxed) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(order);
}

template <class T>
inline void shared_store(T& field, T value, std::memory_order order = std::memory_order_relaxed) {
    std::atomic_ref<T>(field).store(value, order);
}

template <class T>
inline T shared_exchange(T& field, T value, std::memory_order order = std::memory_order_seq_cst) {
    return std::atomic_ref<T>(field).exchange(value, order);
}
