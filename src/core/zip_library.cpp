// libzip bound by its run-time name on the first call.
#include "core/zip_library.hpp"

#include <fmt/format.h>

#include <dlfcn.h>

namespace vexlorin::zip_library {
namespace {

template <class F>
void bind(void* library, const char* name, F& function, std::string& error) {
    // F comes from the ZipApi field, so the address is cast to that field's signature; nothing
    // checks it against the library itself.
    function = reinterpret_cast<F>(::dlsym(library, name));
    // Keeps the first missing name; later ones do not replace it.
    if (function == nullptr && error.empty()) error = fmt::format("{} has no {}", VEXLORIN_ZIP_LIBRARY, name);
}

struct Loaded {
    ZipApi api;
    std::string error;  // why it could not be loaded
};

Loaded load() {
    Loaded loaded;
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call, and RTLD_LOCAL keeps
    // libzip's symbols out of other libraries' lookups. The handle stays open because the pointers
    // taken from it must remain valid.
    void* library = ::dlopen(VEXLORIN_ZIP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = ::dlerror();
        loaded.error = fmt::format("cannot load {}: {}", VEXLORIN_ZIP_LIBRARY, reason ? reason : "unknown error");
        return loaded;
    }
    ZipApi& api = loaded.api;
    std::string& error = loaded.error;
    bind(library, "zip_open", api.open, error);
    bind(library, "zip_open_from_source", api.open_from_source, error);
    bind(library, "zip_discard", api.discard, error);
    bind(library, "zip_strerror", api.strerror, error);
    bind(library, "zip_get_num_entries", api.get_num_entries, error);
    bind(library, "zip_get_name", api.get_name, error);
    bind(library, "zip_name_locate", api.name_locate, error);
    bind(library, "zip_stat_init", api.stat_init, error);
    bind(library, "zip_stat_index", api.stat_index, error);
    bind(library, "zip_file_get_external_attributes", api.file_get_external_attributes, error);
    bind(library, "zip_fopen_index", api.fopen_index, error);
    bind(library, "zip_fread", api.fread, error);
    bind(library, "zip_fclose", api.fclose, error);
    bind(library, "zip_file_strerror", api.file_strerror, error);
    bind(library, "zip_source_buffer_create", api.source_buffer_create, error);
    bind(library, "zip_source_free", api.source_free, error);
    bind(library, "zip_error_init", api.error_init, error);
    bind(library, "zip_error_init_with_code", api.error_init_with_code, error);
    bind(library, "zip_error_strerror", api.error_strerror, error);
    bind(library, "zip_error_fini", api.error_fini, error);
    return loaded;
}

}  // namespace

const ZipApi& zip() {
    // The static runs load() once, even when several threads arrive together. load() hands a
    // failure back as text instead of throwing, because a static whose initialiser throws is tried
    // again on the next call; this way each later call throws the same LoadError.
    static const Loaded loaded = load();
    if (!loaded.error.empty()) throw LoadError(loaded.error);
    return loaded.api;
}

}  // namespace vexlorin::zip_library
