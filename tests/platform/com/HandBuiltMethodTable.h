// An object whose method table is built by hand, as another compiler or language lays one
// out: an array of plain functions taking the object first. Calling through our interface
// declarations into it proves which entry each declared method reaches. Every entry answers
// WrongEntryStatus(i) and records i, except those a test puts in place.
#pragma once

#include "platform/com/Com.h"

#include <cstddef>
#include <cstdint>
#include <typeinfo>
#include <utility>

namespace velmora::testing {

inline int lastWrongEntry = -1;

constexpr HRESULT WrongEntryStatus(int entry) {
    return static_cast<HRESULT>(0x80DE0000u + static_cast<std::uint32_t>(entry));
}

template <int I> HRESULT STDMETHODCALLTYPE WrongEntry(void*) {
    lastWrongEntry = I;
    return WrongEntryStatus(I);
}

using TableEntry = void (*)();

template <class Interface, std::size_t N> class HandBuiltObject {
public:
    HandBuiltObject() : object_{table_.entries} {
        Fill(std::make_index_sequence<N>());
        lastWrongEntry = -1;
    }
    HandBuiltObject(const HandBuiltObject&) = delete;
    HandBuiltObject& operator=(const HandBuiltObject&) = delete;

    // Puts function in entry i; it takes the object first, then the method's parameters.
    template <class Function> void Answer(std::size_t entry, Function* function) {
        table_.entries[entry] = reinterpret_cast<TableEntry>(function);
    }
    Interface* Get() { return reinterpret_cast<Interface*>(&object_); }
    // The object as the entry functions receive it.
    void* Self() { return &object_; }

private:
    template <std::size_t... I> void Fill(std::index_sequence<I...>) {
        ((table_.entries[I] = reinterpret_cast<TableEntry>(&WrongEntry<static_cast<int>(I)>)), ...);
    }

    // The two words that the C++ ABI keeps before a table (offset to the whole object, its
    // type), so that a checker of dynamic types finds the interface itself there.
    struct Table {
        std::ptrdiff_t offsetToTop = 0;
        const std::type_info* type = &typeid(Interface);
        TableEntry entries[N];
    } table_;
    struct Object {
        TableEntry* methodTable;
    } object_;
};

} // namespace velmora::testing
