/*
 * Checks how a set of controller packages is turned into module names. The first table settles the
 * shared prefix of the packages, the second cuts a prefix off one package and turns the next
 * usable segment into a module name, and the third decides when to warn that nothing was shared.
 * The three functions are called separately with literal inputs, so a prefix in the later tables
 * is typed in, not computed. An empty prefix means that nothing useful is shared, and null and
 * empty packages count as no package.
 */
#include "api/enrich/package_grouping.hpp"

#include <gtest/gtest.h>

namespace vexlorin::package_grouping {
namespace {

using Packages = std::vector<std::optional<std::string>>;

TEST(PackageGrouping, CommonPrefix) {
    struct Case {
        const char* name;
        Packages packages;
        std::string expected;
    };
    const Case cases[] = {
        {"none", {}, ""},
        {"single", {"com.shop.order.web"}, ""},
        {"single beside empties", {"com.shop.order.web", "", std::nullopt}, ""},
        {"two modules", {"com.shop.order.web", "com.shop.user.web"}, "com.shop."},
        {"one controller twice", {"com.shop.order.web", "com.shop.order.web"}, ""},
        {"shorter consumed whole", {"com.shop", "com.shop.order.web"}, ""},
        {"first segments differ", {"com.shop.order", "org.shop.order"}, ""},
        {"three packages", {"com.shop.a.x", "com.shop.b.y", "com.shop.a.z"}, "com.shop."},
        {"empties ignored", {"", "com.shop.a.x", std::nullopt, "com.shop.b.y"}, "com.shop."},
        {"empty segments compared", {"com..a.x", "com..b.y"}, "com.."},
        {"one stray controller of ten",
         {"cn.shop.module.a.web", "cn.shop.module.b.web", "cn.shop.module.c.web", "cn.shop.module.a.web",
          "cn.shop.module.b.web", "cn.shop.module.c.web", "cn.shop.module.a.web", "cn.shop.module.b.web",
          "cn.shop.module.c.web", "cn.shop.framework.web"},
         "cn.shop.module."},
        {"two strays of ten", {"a.m.x", "a.m.y", "a.m.x", "a.m.y", "a.m.x", "a.m.y", "a.m.x", "a.m.y", "b.z", "c.z"},
         ""},
        {"root controller beside modules", {"com.shop.order.web", "com.shop.user.web", "com.shop.pay.web",
                                            "com.shop.item.web", "com.shop.cart.web", "com.shop.ship.web",
                                            "com.shop.tag.web", "com.shop.log.web", "com.shop.job.web", "root"},
         "com.shop."},
    };
    for (const auto& c : cases) {
        // The trace puts the row's label into a failure message, and EXPECT_EQ lets the remaining
        // rows still run.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(longest_common_package_prefix(c.packages), c.expected);
    }
}

// Segments after the prefix are tried in order, and layer words such as controller or web are
// passed over, so controller.brand gives brand. The chosen segment is lower-cased, runs of unsafe
// characters or underscores become one underscore, and a leading one is stripped: $Billing becomes
// _billing, then billing.
TEST(PackageGrouping, ModuleName) {
    struct Case {
        const char* name;
        std::optional<std::string> package;
        // Null and empty both give no module. The comparison is case-sensitive, and the final dot
        // may be absent: com.shop leaves .order.web, whose empty first segment is passed over.
        std::optional<std::string> prefix;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"prefix stripped", "com.shop.order.web", "com.shop.", "order"},
        {"empty prefix names no module", "com.shop.order.web", "", std::nullopt},
        {"null prefix names no module", "com.shop.order.web", std::nullopt, std::nullopt},
        {"package outside the prefix", "org.other.billing", "com.shop.", std::nullopt},
        {"prefix without final dot", "com.shop.order.web", "com.shop", "order"},
        {"prefix case-sensitive", "Com.Shop.order", "com.shop.", std::nullopt},
        {"lower-cased", "com.shop.User_Center.web", "com.shop.", "user_center"},
        // The module names the folder of the cases and tests: a Python module name.
        {"hyphen as in a Python name", "com.shop.order-center", "com.shop.", "order_center"},
        {"a Python keyword", "com.shop.pass.web", "com.shop.", "pass_"},
        {"underscore runs", "com.shop.a__b", "com.shop.", "a_b"},
        {"unsafe run then stripped", "com.shop.$Billing", "com.shop.", "billing"},
        {"unsafe inside", "com.shop.a$%b", "com.shop.", "a_b"},
        {"non-ASCII only", "com.shop.订单", "com.shop.", std::nullopt},
        {"package equals prefix", "com.shop.", "com.shop.", std::nullopt},
        {"empty package", "", "com.shop.", std::nullopt},
        {"null package", std::nullopt, std::nullopt, std::nullopt},
        {"only dots", "...", ".", std::nullopt},
        {"layer word passed over", "com.example.mall.controller.brand", "com.example.mall.", "brand"},
        {"layer words then module", "me.zhengjie.modules.system.rest", "me.zhengjie.", "system"},
        {"layer word in any case", "com.shop.Web.order", "com.shop.", "order"},
        {"only layer words left", "com.example.mall.controller", "com.example.mall.", std::nullopt},
        {"every layer word", "a.controller.controllers.web.rest.api.modules.module.impl", "a.", std::nullopt},
        {"layer word inside a name kept", "com.shop.webshop.api", "com.shop.", "webshop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(infer_module_from_package(c.package, c.prefix), c.expected);
    }
}

// An empty prefix alone is not enough for a warning: one distinct package, or com.shop beside
// com.shop.order, stays silent because the first segments agree. Names are listed once each in
// sorted order, three at most, with an ellipsis for the rest.
TEST(PackageGrouping, UnsharedPackagesWarning) {
    struct Case {
        const char* name;
        Packages packages;
        std::string prefix;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"first segments differ", {"org.other.web", "com.shop.web", "org.other.web"}, "",
         "controller packages share no common prefix (com.shop.web, org.other.web): module names kept as recorded"},
        {"more than three shown cut", {"a.x", "b.x", "c.x", "d.x"}, "",
         "controller packages share no common prefix (a.x, b.x, c.x, \u2026): module names kept as recorded"},
        {"a prefix was found", {"com.shop.a.web", "com.shop.b.web"}, "com.shop.", std::nullopt},
        {"one package", {"com.shop.web", "com.shop.web"}, "", std::nullopt},
        {"prefix consumes one package", {"com.shop", "com.shop.order"}, "", std::nullopt},
        {"no packages", {std::nullopt, ""}, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unshared_packages_warning(c.packages, c.prefix), c.expected);
    }
}

}  // namespace
}  // namespace vexlorin::package_grouping
