// Times the controller scan, cache save and load over a generated repository of controllers.
#include "api/enrich/endpoint_catalog.hpp"

#include "best_time.hpp"
#include "core/files.hpp"

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
namespace ec = vexlorin::endpoint_catalog;
using vexlorin::bench::best_ms;

namespace {

// Builds one controller with twelve handlers. The literals "){" and "}" hold brackets that do not
// pair up, so a scanner that counted brackets inside strings would lose its place in the class.
std::string controller(int i) {
    const std::string n = std::to_string(i);
    std::string out = "// 生成的控制器 " + n + "\npackage com.acme.m" + std::to_string(i % 40) +
                      ";\n\nimport java.util.List;\n\n/** 用户接口 */\n@RestController\n@RequestMapping(\"/m" + n +
                      "\")\n@Tag(name = \"模块 " + n + "\")\npublic class Controller" + n + " {\n"
                      "    private static final String X = \"){\";\n";
    for (int m = 0; m < 12; ++m) {
        const std::string k = std::to_string(m);
        out += "    @GetMapping(\"/item" + k + "/{id}\")\n    @PreAuthorize(\"@ss.hasPermission('m:" + k +
               "')\")\n    @Operation(summary = \"查询 " + k + "\")\n    public Result<List<ItemVo>> get" + k +
               "(@PathVariable(\"id\") Long id, @RequestBody @Validated(Add.class) ItemDto dto) throws Exception {\n"
               "        if (id > 0) { return Result.ok(service.find(id, \"}\")); }\n        return null;\n    }\n";
    }
    return out + "}\n";
}

}  // namespace

int main() {
    const fs::path root = fs::temp_directory_path() / "vxl_endpoint_catalog_bench";
    fs::remove_all(root);
    const int files = 3000;
    // The files are spread over eight module directories; 3000 files of twelve handlers make 36000
    // handlers to find.
    for (int i = 0; i < files; ++i) {
        vexlorin::files::write_text_file(root / ("mod" + std::to_string(i % 8)) / "src/main/java/com/acme" /
                                             ("Controller" + std::to_string(i) + ".java"),
                                         controller(i));
    }
    std::vector<ec::ControllerEndpoint> endpoints;
    // The endpoints of the last run are kept, since both the save and the lookups below work on
    // them.
    const double scan_ms = best_ms(3, [&] { endpoints = ec::scan_repo(root); });
    // The cache lies under the root, so the final clean-up takes it along. The save has to come
    // before the load, which dereferences its result and so relies on the file being there.
    const fs::path cache = root / ".brantiq/backend_index/path_index.json";
    const double save_ms = best_ms(3, [&] { ec::save_index(endpoints, cache); });
    std::size_t loaded = 0;
    const double load_ms = best_ms(3, [&] { loaded = ec::load_index(cache)->size(); });
    std::size_t hits = 0;
    const double lookup_ms = best_ms(3, [&] {
        // Reset in every run, so the printed figure counts the hits of one run and is at most
        // 1000.
        hits = 0;
        for (int i = 0; i < 1000; ++i) {
            // The asked path has a leading /api that the generated mappings lack: the controller
            // declares /m5, the lookup asks for /api/m5/item3/{id}. The hit count shows how many
            // were matched all the same.
            hits += ec::lookup(endpoints, "get", "/api/m" + std::to_string(i) + "/item3/{id}") != nullptr;
        }
    });
    std::printf("files=%d endpoints=%zu loaded=%zu scan=%.1f ms save=%.1f ms load=%.1f ms 1000 lookups=%.1f ms (hits %zu)\n",
                files, endpoints.size(), loaded, scan_ms, save_ms, load_ms, lookup_ms, hits);
    fs::remove_all(root);
    return 0;
}
