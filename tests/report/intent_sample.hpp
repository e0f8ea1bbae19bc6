#pragma once

#include <string>

namespace vexlorin::testing {

// A valid test intent whose "来源需求" section lists `requirements`; its one scenario covers REQ-001.
inline std::string sample_intent(const std::string& requirements) {
    return "---\nschema: pellory.intent/v1\nid: order_flow\ntitle: 下单\nsystemRef: webui_tests/system.yaml\n"
           "actors: [buyer]\nsourceDocuments: [requirements/prd.md]\n---\n"
           "## 测试目标\n下单。\n## 来源需求\n" + requirements +
           "## 前置条件\n已登录。\n## 测试数据\n商品 A。\n## 测试场景\n### SCN-001 下单\n- actor: buyer\n"
           "- covers: [REQ-001]\n#### Given\n购物车有商品\n#### When\n提交\n#### Then\n成功\n"
           "## 断言要求\n- AST-001: 成功\n## 数据清理\n无。\n## 假设\n无。\n## 不在范围\n无。\n";
}

}  // namespace vexlorin::testing
