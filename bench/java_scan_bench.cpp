// Times the cold Java scan of a backend (every catalogue the enrichment builds without caches)
// against `ctags -R --languages=Java` over the same generated tree of controllers, DTOs and
// enums (and a few error-code interfaces), side by side in one run.
// Usage: java_scan_bench [files [runs]]; without files, trees of 274 and 526 files.
#include "api/enrich/endpoint_catalog.hpp"
#include "api/enrich/fault_table.hpp"
#include "api/enrich/merge.hpp"
#include "api/enrich/type_catalog.hpp"

#include "best_time.hpp"
#include "core/process.hpp"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using vexlorin::bench::best_ms;

namespace {

// One controller with ten handlers, each with a doc comment, annotations and nested generics. The
// literal "x{" holds a brace without a partner, which must not count as the start of a block.
std::string controller(int i, const std::string& package) {
    const std::string n = std::to_string(i);
    std::string out = "package " + package + ".web;\n\nimport java.util.List;\nimport com.acme.common.CommonResult;\n"
                      "import " + package + ".dto.Order" + n + "ReqVO;\n\n/**\n * 订单管理 " + n +
                      "\n */\n@Tag(name = \"管理后台 - 订单 " + n + "\")\n@RestController\n"
                      "@RequestMapping(\"/admin-api/order" + n + "\")\n@Validated\npublic class Order" + n +
                      "Controller {\n    @Resource\n    private Order" + n + "Service service;\n";
    for (int m = 0; m < 10; ++m) {
        const std::string k = std::to_string(m);
        out += "\n    /** 查询 " + k + " */\n    @Operation(summary = \"查询订单 " + k +
               "\")\n    @PreAuthorize(\"@ss.hasPermission('order:" + k + "')\")\n    @PostMapping(\"/item" + k +
               "/{id}\")\n    public CommonResult<List<Order" + n + "RespVO>> item" + k +
               "(@PathVariable(\"id\") Long id, @RequestBody @Validated Order" + n +
               "ReqVO req) {\n        if (id == null) { throw exception(ORDER_NOT_EXISTS); }\n"
               "        return success(service.get(id, \"x{\"));\n    }\n";
    }
    return out + "}\n";
}

// One request class with 25 annotated fields and a nested class after them, so the end of the
// fields is not the end of the outer class.
std::string dto(int i, const std::string& package) {
    std::string out = "package " + package + ".dto;\n\nimport lombok.Data;\nimport javax.validation.constraints.*;\n\n"
                      "@Schema(description = \"管理后台 - 订单 Request VO\")\n@Data\npublic class Order" +
                      std::to_string(i) + "ReqVO {\n";
    for (int f = 0; f < 25; ++f) {
        out += "\n    @Schema(description = \"字段 " + std::to_string(f) +
               "\", requiredMode = Schema.RequiredMode.REQUIRED, example = \"x\")\n"
               "    @NotNull(message = \"字段不能为空\")\n    @Size(max = 64)\n    private String field" +
               std::to_string(f) + ";\n";
    }
    return out + "\n    public static class Add {}\n}\n";
}

// One interface of 100 error codes whose numbers use Java's digit separators: for i = 2 and c = 5
// the constant is ORDER_2_5 with 1_102_105_000. The remainder by 900 keeps the middle group at
// three digits, 100 to 999.
std::string error_codes(int i, const std::string& package) {
    std::string out = "package " + package + ".enums;\n\npublic interface Order" + std::to_string(i) +
                      "ErrorCodeConstants {\n";
    for (int c = 0; c < 100; ++c) {
        out += "    ErrorCode ORDER_" + std::to_string(i) + "_" + std::to_string(c) + " = new ErrorCode(1_" +
               std::to_string(100 + i % 900) + "_" + std::to_string(100 + c) + "_000, \"订单错误 " + std::to_string(c) +
               "\");\n";
    }
    return out + "}\n";
}

std::string enumeration(int i, const std::string& package) {
    std::string out = "package " + package + ".enums;\n\n@Getter\n@AllArgsConstructor\npublic enum Order" +
                      std::to_string(i) + "StatusEnum implements IntArrayValuable {\n";
    for (int c = 0; c < 15; ++c) {
        // The last constant ends the list with a semicolon, as Java requires before the fields.
        // The 14 must follow the loop's limit if that changes.
        out += "    S" + std::to_string(c) + "(" + std::to_string(c) + ", \"状态 " + std::to_string(c) + "\")" +
               (c == 14 ? ";\n" : ",\n");
    }
    return out + "\n    private final Integer status;\n    private final String name;\n\n"
                 "    @Override\n    public int[] array() { return new int[0]; }\n}\n";
}

// Writes controllers, request classes and enums in turn, a third each: 274 files give 92, 91 and
// 91. The content depends on the index alone, so equal counts give equal trees.
void generate(const fs::path& root, int files) {
    for (int i = 0; i < files; ++i) {
        const std::string module = "mod" + std::to_string(i % 10);
        // The package must agree with the directory built below. File 123 has package
        // com.acme.mod3.p23 and lies in mod3/src/main/java/com/acme/mod3/p23/web.
        const std::string package = "com.acme." + module + ".p" + std::to_string(i % 50);
        fs::path dir = root / module / "src/main/java";
        for (const auto& part : {std::string("com"), std::string("acme"), module, "p" + std::to_string(i % 50)}) dir /= part;
        const std::string n = std::to_string(i);
        // Plain writes: the atomic writer's fsync per file would dominate the set-up.
        auto put = [](const fs::path& path, const std::string& text) {
            // An output stream does not create missing directories, so they are made first.
            fs::create_directories(path.parent_path());
            // The stream is a temporary, so the file is flushed and closed by the end of this
            // statement.
            std::ofstream(path, std::ios::binary) << text;
        };
        switch (i % 3) {
            case 0: put(dir / "web" / ("Order" + n + "Controller.java"), controller(i, package)); break;
            case 1: put(dir / "dto" / ("Order" + n + "ReqVO.java"), dto(i, package)); break;
            default:
                // This branch needs i % 3 == 2 as well, so it is taken for 2, then 1502, and not
                // for 502 or 1002. Both default trees therefore hold one error-code interface,
                // with 100 codes.
                if (i % 500 == 2) put(dir / "enums" / ("Order" + n + "ErrorCodeConstants.java"), error_codes(i, package));
                else put(dir / "enums" / ("Order" + n + "StatusEnum.java"), enumeration(i, package));
        }
    }
}

// One tree of `files` files timed `runs` times each way; prints one block.
void bench_tree(int files, int runs) {
    const fs::path work = fs::temp_directory_path() / "vxl_java_scan_bench";
    fs::remove_all(work);
    // The sources get a directory of their own; tags, report and cache go beside it, so that no
    // scan reads what another one wrote.
    const fs::path root = work / "repo";
    generate(root, files);
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) bytes += entry.file_size();
    }

    const fs::path tags = work / "tags";
    const auto ctags = [&] {
        // A failing ctags ends the bench, because the comparison would have nothing to stand on.
        const auto result = vexlorin::process::run({"ctags", "-R", "--languages=Java", "-f", tags.string(), root.string()});
        if (result.exit_code != 0) {
            std::fprintf(stderr, "ctags failed: %s\n", result.err.c_str());
            std::exit(1);
        }
    };
    // What `vxl api analyze enrich --no-cache` does before the first document: the repository's
    // commit (no ".git" here, so no git), every catalogue built and saved, the report written.
    const fs::path art = work / "art";
    std::size_t types = 0;
    std::size_t endpoints = 0;
    const auto cold = [&] {
        // The options are made anew in each run with the cache off, so a later run cannot profit
        // from the catalogues of an earlier one.
        vexlorin::merge::EnrichOptions options;
        options.use_cache = false;
        (void)vexlorin::merge::enrich_directory(art, root, options);
    };
    // Side by side: the two alternate run by run, so a busy machine slows both alike.
    double ctags_ms = 1e300;
    // Starts above any real time, so the first run replaces it. The minimum is taken here and not
    // inside best_ms, which is given single runs so that the two programs can alternate.
    double ours_ms = 1e300;
    for (int r = 0; r < runs; ++r) {
        ctags_ms = std::min(ctags_ms, best_ms(1, ctags));
        ours_ms = std::min(ours_ms, best_ms(1, cold));
    }
    const fs::path cache = work / "backend_index";
    // Times building the catalogues together, without the rest of the enrichment; the figures
    // after it time each catalogue by itself. Those standalone costs can add up to more than this
    // one, where the reading of files is shared.
    const double bundle_ms = best_ms(runs, [&] {
        const auto bundle = vexlorin::merge::_build_or_load_indexes(root, {}, cache, false);
        types = bundle.type_catalog.size();
        endpoints = bundle.path_index.size();
    });
    // This and the next line overwrite the counts set by the bundle, so the printed types and
    // endpoints are those of the separate scans.
    const double type_ms = best_ms(runs, [&] { types = vexlorin::type_catalog::build_type_catalog(root).size(); });
    const double endpoint_ms = best_ms(runs, [&] { endpoints = vexlorin::endpoint_catalog::scan_repo(root).size(); });
    std::size_t codes = 0;
    const double error_ms =
        best_ms(runs, [&] { codes = vexlorin::fault_table::build_error_code_index(root).by_name().size(); });

    std::printf("tree: %d files, %.1f MB, best of %d\n", files, static_cast<double>(bytes) / 1e6, runs);
    std::printf("  ctags -R --languages=Java       : %8.1f ms\n", ctags_ms);
    // The ratio is ours over ctags: 300 ms against 200 ms prints 1.50x, and a figure below 1 means
    // the scan was faster than ctags.
    std::printf("  cold scan (enrich, no cache)    : %8.1f ms  (%.2fx ctags)  types=%zu endpoints=%zu codes=%zu\n",
                ours_ms, ours_ms / ctags_ms, types, endpoints, codes);
    std::printf("  catalogues of one shared read   : %8.1f ms\n", bundle_ms);
    std::printf("  each alone: type catalogue %.1f ms, endpoint catalogue %.1f ms, error codes %.1f ms\n", type_ms,
                endpoint_ms, error_ms);
    fs::remove_all(work);
}

}  // namespace

int main(int argc, char** argv) {
    // The number of runs is the second argument, so it can be given only together with a file
    // count.
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    if (argc > 1) {
        bench_tree(std::atoi(argv[1]), runs);
    } else {
        // The sizes of two small real backends.
        for (int files : {274, 526}) bench_tree(files, runs);
    }
    return 0;
}
