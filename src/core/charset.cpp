#include "core/charset.hpp"

#include <cerrno>
#include <iconv.h>

#include "core/utf8.hpp"

namespace vexlorin::charset {

namespace {

// Owns one iconv conversion descriptor.
class IconvHandle {
public:
    IconvHandle(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~IconvHandle() {
        if (ok()) iconv_close(cd_);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

}  // namespace

std::optional<std::string> decode_gbk(std::string_view bytes) {
    // glibc reads a lone 0x80 as the euro sign; Python's gbk codec (which we follow) rejects it.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0x80) return std::nullopt;
        if (b > 0x80) ++i;  // lead byte: the next byte is its trail
    }
    IconvHandle handle("UTF-8", "GBK");
    if (!handle.ok()) return std::nullopt;
    std::string out;
    std::string input(bytes);
    char* in_ptr = input.data();
    std::size_t in_left = input.size();
    char buffer[4096];
    while (in_left > 0) {
        char* out_ptr = buffer;
        std::size_t out_left = sizeof buffer;
        const std::size_t rc = iconv(handle.get(), &in_ptr, &in_left, &out_ptr, &out_left);
        out.append(buffer, static_cast<std::size_t>(out_ptr - buffer));
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) return std::nullopt;
    }
    return out;
}

std::string decode_latin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) utf8::append(out, static_cast<unsigned char>(c));
    return out;
}

}  // namespace vexlorin::charset
