// The compound-file container through libgsf: every stream and storage is copied as it is, with
// its class id, and only the workbook stream gets new bytes.
#include "Biff.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>

#include <memory>
#include <stdexcept>

namespace velmora::workbook::detail {
namespace {

// Takes void* so that one deleter serves all the GObject-based libgsf types used here.
struct Unref {
    void operator()(void* object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
// Adopts the reference it is given and adds none, so it may only be built from a pointer the
// caller owns.
template <typename T> using Ref = std::unique_ptr<T, Unref>;

// A GError is a plain allocation and not a GObject, so it needs its own deleter.
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};

// The FALSE makes libgsf read `file` in place, without copying or freeing it, so `file` must
// outlive both `input` and the result. Null means the bytes did not open as a compound file; the
// reason in the GError is dropped.
Ref<GsfInfile> OpenOle(const Bytes& file, Ref<GsfInput>& input) {
    input.reset(gsf_input_memory_new(file.data(), static_cast<gsf_off_t>(file.size()), FALSE));
    if (!input) {
        return nullptr;
    }
    GError* error = nullptr;
    Ref<GsfInfile> ole(gsf_infile_msole_new(input.get(), &error));
    std::unique_ptr<GError, ErrorFree> guard(error);
    return ole;
}

// gsf_input_read gives the whole chunk or null, so `done` can advance by the amount asked for. A
// stream of 150000 bytes is read as 65536, 65536 and 18928; an empty one skips the loop.
Bytes ReadAll(GsfInput* in) {
    const gsf_off_t size = gsf_input_size(in);
    if (size < 0) {
        throw std::runtime_error("stream without a size");
    }
    Bytes out(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < out.size()) {
        const std::size_t chunk = std::min<std::size_t>(out.size() - done, 1 << 16);
        if (gsf_input_read(in, chunk, out.data() + done) == nullptr) {
            throw std::runtime_error("stream cannot be read");
        }
        done += chunk;
    }
    return out;
}

// The type test alone is not enough, because libgsf also hands out plain streams as infile
// objects; those report -1 children. An empty storage reports 0, hence >= 0.
bool IsStorage(GsfInput* child) {
    return GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0;
}

void Write(GsfOutput* out, const Bytes& data) {
    if (!data.empty() && !gsf_output_write(out, data.size(), data.data())) {
        throw std::runtime_error("stream cannot be written");
    }
}

// Closing can still fail after every write succeeded, so its result is checked and not left to the
// unref.
void Close(GsfOutput* out) {
    if (!gsf_output_close(out)) {
        throw std::runtime_error("container cannot be closed");
    }
}

// Copies the children of `from` into `to`; at the top level the named stream gets `replacement`.
void CopyChildren(GsfInfile* from, GsfOutfile* to, const std::string* streamName,
                  const Bytes* replacement) {
    const int count = gsf_infile_num_children(from);
    for (int i = 0; i < count; ++i) {
        const char* name = gsf_infile_name_by_index(from, i);
        Ref<GsfInput> child(gsf_infile_child_by_index(from, i));
        if (!child || name == nullptr) {
            throw std::runtime_error("container entry cannot be read");
        }
        // Settled before the output child is created, since its kind is fixed at creation.
        const bool storage = IsStorage(child.get());
        Ref<GsfOutput> out(gsf_outfile_new_child(to, name, storage));
        if (!out) {
            throw std::runtime_error("container entry cannot be created");
        }
        if (storage) {
            guint8 clsid[16];
            if (GSF_IS_INFILE_MSOLE(child.get()) &&
                gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(child.get()), clsid)) {
                gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(out.get()), clsid);
            }
            // The nulls keep a nested stream that shares the workbook stream's name from being
            // replaced.
            CopyChildren(GSF_INFILE(child.get()), GSF_OUTFILE(out.get()), nullptr, nullptr);
        } else if (streamName != nullptr && *streamName == name) {
            // The name must match byte for byte, and `replacement` must be set whenever
            // `streamName` is.
            Write(out.get(), *replacement);
        } else {
            Write(out.get(), ReadAll(child.get()));
        }
        Close(out.get());
    }
}

} // namespace

// No value means not a compound file; a container without a workbook stream gives contents with an
// empty `workbookStream`.
std::optional<CompoundContents> ReadCompound(const Bytes& file) {
    Ref<GsfInput> input;
    Ref<GsfInfile> ole = OpenOle(file, input);
    if (!ole) {
        return std::nullopt;
    }
    CompoundContents contents;
    const int count = gsf_infile_num_children(ole.get());
    for (int i = 0; i < count; ++i) {
        const char* name = gsf_infile_name_by_index(ole.get(), i);
        if (name == nullptr) {
            continue;
        }
        // Case is ignored and the first stream wins. The spelling found is kept, because
        // CopyChildren compares exactly.
        if (g_ascii_strcasecmp(name, "Workbook") == 0 && contents.workbookStream.empty()) {
            Ref<GsfInput> child(gsf_infile_child_by_index(ole.get(), i));
            if (!child || IsStorage(child.get())) {
                continue;
            }
            contents.workbookStream = name;
            contents.workbook = ReadAll(child.get());
        } else if (g_ascii_strcasecmp(name, "Book") == 0) {
            contents.hasBookStream = true;
        }
    }
    return contents;
}

Bytes WriteCompound(const Bytes& file, const std::string& streamName, const Bytes& workbook) {
    Ref<GsfInput> input;
    Ref<GsfInfile> ole = OpenOle(file, input);
    if (!ole) {
        throw std::runtime_error("not a compound file");
    }
    // Declared before `out`, so the sink is released after it, also when an exception unwinds.
    Ref<GsfOutput> sink(gsf_output_memory_new());
    Ref<GsfOutfile> out(gsf_outfile_msole_new(sink.get()));
    if (!out) {
        throw std::runtime_error("container cannot be created");
    }
    // CopyChildren sets class ids only on the storages below the root, so the root's is carried
    // over here.
    guint8 clsid[16];
    if (gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(ole.get()), clsid)) {
        gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(out.get()), clsid);
    }
    CopyChildren(ole.get(), out.get(), &streamName, &workbook);
    // The container is complete only once closed, so size and bytes are taken afterwards.
    Close(GSF_OUTPUT(out.get()));
    out.reset();
    const gsf_off_t size = gsf_output_size(sink.get());
    const guint8* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink.get()));
    if (size < 0 || (size > 0 && bytes == nullptr)) {
        throw std::runtime_error("container cannot be written");
    }
    // The bytes belong to `sink`, so they are copied before it goes.
    Bytes result(bytes, bytes + size);
    return result;
}

} // namespace velmora::workbook::detail
