// Times the type catalogue build, save and load over a generated repository of Java files,
// and the nested-type scan over one large class body.
#include "api/enrich/type_catalog.hpp"

#include "best_time.hpp"
#include "core/files.hpp"

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
namespace tc = vexlorin::type_catalog;
namespace bs = vexlorin::brace_scanner;
using vexlorin::bench::best_ms;

namespace {

// Makes its own input and prints the timings. java_file returns the text of class number i, with
// unpaired braces inside string literals, so a reader that counts braces has to skip strings. main
// writes 3000 such files, saves the catalogue that the build left in index, and loads the file
// that the save wrote, so these three steps depend on their order. The nested-type scan uses only
// a body built in memory.
std::string java_file(int i) {
    std::string out = "// 生成的文件 " + std::to_string(i) + "\npackage com.acme.m" + std::to_string(i % 40) +
                      ";\n\nimport java.util.List;\nimport com.acme.common.*;\n\n/** 用户对象 */\n@Data\n"
                      "public class Type" + std::to_string(i) + " extends BaseVO implements Serializable {\n";
    for (int f = 0; f < 40; ++f) {
        out += "    @Schema(description = \"字段 " + std::to_string(f) + " {\")\n    private String field" +
               std::to_string(f) + "; // 注释\n";
    }
    out += "    public static class Add {}\n    public enum Status { ON, OFF }\n";
    for (int m = 0; m < 10; ++m) {
        out += "    public String get" + std::to_string(m) + "() { if (x) { return \"}\"; } return null; }\n";
    }
    return out + "}\n";
}

}  // namespace

int main() {
    const fs::path root = fs::temp_directory_path() / "vxl_type_catalog_bench";
    fs::remove_all(root);
    const int files = 3000;
    for (int i = 0; i < files; ++i) {
        // Type2999 goes under mod7 because 2999 % 8 is 7, and its text names package com.acme.m39
        // because 2999 % 40 is 39.
        vexlorin::files::write_text_file(
            root / ("mod" + std::to_string(i % 8)) / "src/main/java/com/acme" / ("Type" + std::to_string(i) + ".java"),
            java_file(i));
    }
    tc::TypeCatalog index;
    const double build_ms = best_ms(3, [&] { index = tc::build_type_catalog(root); });
    // The cache lies under root, so the final remove_all deletes it together with the sources.
    const fs::path cache = root / ".brantiq/backend_index/type_catalog.json";
    const double save_ms = best_ms(3, [&] { tc::save_index(index, cache); });
    std::size_t loaded = 0;
    const double load_ms = best_ms(3, [&] { loaded = tc::load_index(cache)->size(); });
    std::printf("files=%d records=%zu loaded=%zu build=%.1f ms save=%.1f ms load=%.1f ms\n", files, index.size(),
                loaded, build_ms, save_ms, load_ms);

    std::u32string body;
    // Each line is 26 characters plus the digits of f, so the body comes to 608890 characters,
    // with no brace in it.
    for (int f = 0; f < 20000; ++f) body += U"    private String field" + bs::from_utf8(std::to_string(f)) + U";\n";
    std::size_t found = 0;
    const double scan_ms = best_ms(3, [&] { found = tc::_scan_nested(body).size(); });
    std::printf("nested scan over %zu characters without nested types: %.1f ms (found %zu)\n", body.size(), scan_ms, found);
    fs::remove_all(root);
    return 0;
}
