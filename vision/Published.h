#pragma once

#include <memory>
#include <mutex>

/// A value several threads read and one replaces: readers take the value in
/// use and keep it for as long as they need it; a new value replaces it whole.
/// The lock is held only to copy the pointer.
template <typename T>
class Published {
public:
    explicit Published(std::shared_ptr<const T> value = std::make_shared<const T>()) : m_value(std::move(value)) {}

    std::shared_ptr<const T> Get() const {
        std::scoped_lock lock(m_mutex);
        return m_value;
    }
    void Set(std::shared_ptr<const T> value) {
        std::scoped_lock lock(m_mutex);
        m_value.swap(value);
        // The old value is released after the lock, by whoever holds it last.
    }

private:
    // Guards the pointer only; the value it points to never changes.
    mutable std::mutex m_mutex;
    std::shared_ptr<const T> m_value;
};
