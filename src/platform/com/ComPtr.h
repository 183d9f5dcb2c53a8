// A counted interface reference that releases what it holds when it goes, on every path.
#pragma once

#include "platform/com/Com.h"

#include <utility>

namespace velmora::com {

template <class T> class ComPtr {
public:
    ComPtr() noexcept = default;
    // Takes a reference of its own (AddRef); use Attach to take over the caller's.
    ComPtr(T* p) noexcept : p_(p) {
        if (p_) {
            p_->AddRef();
        }
    }
    ComPtr(const ComPtr& other) noexcept : ComPtr(other.p_) {}
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& other) noexcept {
        ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }

    T* Get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // Releases the reference held, if any.
    void Reset() noexcept {
        if (T* p = std::exchange(p_, nullptr)) {
            p->Release();
        }
    }
    // Takes over a reference that the caller owns, releasing the one held.
    void Attach(T* p) noexcept {
        Reset();
        p_ = p;
    }
    // Hands the reference to the caller, who must release it.
    T* Detach() noexcept { return std::exchange(p_, nullptr); }
    // For an output parameter: releases the reference held, then gives the slot to fill.
    T** ReleaseAndGetAddressOf() noexcept {
        Reset();
        return &p_;
    }
    // The slot as void**, for QueryInterface, CoCreateInstance and class factories.
    void** ReleaseAndGetVoidAddressOf() noexcept {
        return reinterpret_cast<void**>(ReleaseAndGetAddressOf());
    }
    void Swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

    // QueryInterface for the given interface into target; target is emptied first.
    template <class U> HRESULT As(REFIID iid, ComPtr<U>& target) const noexcept {
        void** slot = target.ReleaseAndGetVoidAddressOf();
        if (!p_) {
            return E_POINTER;
        }
        return p_->QueryInterface(iid, slot);
    }

private:
    T* p_ = nullptr;
};

} // namespace velmora::com
