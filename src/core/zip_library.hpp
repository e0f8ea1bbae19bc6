// libzip, loaded on first use: the commands that never read an archive start without it and the
// crypto library it brings, which costs every short command a few milliseconds of start-up.
#pragma once

#include <zip.h>

#include <stdexcept>
#include <string>

namespace vexlorin::zip_library {

// libzip could not be loaded (the message names the library and why).
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The libzip functions in use, named without their `zip_` prefix.
struct ZipApi {
    zip_t* (*open)(const char* path, int flags, int* error) = nullptr;
    zip_t* (*open_from_source)(zip_source_t* source, int flags, zip_error_t* error) = nullptr;
    void (*discard)(zip_t* archive) = nullptr;
    const char* (*strerror)(zip_t* archive) = nullptr;
    zip_int64_t (*get_num_entries)(zip_t* archive, zip_flags_t flags) = nullptr;
    const char* (*get_name)(zip_t* archive, zip_uint64_t index, zip_flags_t flags) = nullptr;
    zip_int64_t (*name_locate)(zip_t* archive, const char* name, zip_flags_t flags) = nullptr;
    void (*stat_init)(zip_stat_t* stat) = nullptr;
    int (*stat_index)(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat) = nullptr;
    int (*file_get_external_attributes)(zip_t* archive, zip_uint64_t index, zip_flags_t flags,
                                        zip_uint8_t* opsys, zip_uint32_t* attributes) = nullptr;
    zip_file_t* (*fopen_index)(zip_t* archive, zip_uint64_t index, zip_flags_t flags) = nullptr;
    zip_int64_t (*fread)(zip_file_t* file, void* buffer, zip_uint64_t size) = nullptr;
    int (*fclose)(zip_file_t* file) = nullptr;
    const char* (*file_strerror)(zip_file_t* file) = nullptr;
    zip_source_t* (*source_buffer_create)(const void* data, zip_uint64_t size, int free_data,
                                          zip_error_t* error) = nullptr;
    void (*source_free)(zip_source_t* source) = nullptr;
    void (*error_init)(zip_error_t* error) = nullptr;
    void (*error_init_with_code)(zip_error_t* error, int code) = nullptr;
    const char* (*error_strerror)(zip_error_t* error) = nullptr;
    void (*error_fini)(zip_error_t* error) = nullptr;
};

// The loaded functions; throws LoadError when libzip cannot be loaded or lacks one of them.
const ZipApi& zip();

}  // namespace vexlorin::zip_library
