#include "pipeline/scaffold.hpp"

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/working_dir.hpp"

#include <fmt/format.h>

namespace vexlorin::scaffold {

const std::string_view VEXLO_YAML_TEMPLATE = R"VXL(schema: vexlorin.project/v1
name: CHANGE_ME

# 目标地址：UI 层用 web_base_url，API 层用 api_base_url（同域系统可相同）
targets:
  web_base_url: "https://app.example.com"
  api_base_url: "http://127.0.0.1:8080"

# 账号唯一真理源：UI 登录与 API 登录链都从这里取凭据
# （本机覆盖写 vexlo.local.yaml，不要把真实凭据提交进仓库）
accounts:
  admin:
    role: 管理员
    username: CHANGE_ME
    password: CHANGE_ME
default_account: admin

# API 层（原 env.yaml 的各段原样放在这里；凭据用 ${account.*} 引用顶层账号）
api:
  auth:
    type: multi_step
    token_ttl_seconds: 1800
    steps:
      - name: login
        method: POST
        path: "/admin-api/system/auth/login"
        body:
          username: "${account.username}"
          password: "${account.password}"
  common_headers: {}
  request:
    verify_ssl: true
  record:
    enabled: true
    db: ".brantiq/recordings.db"
  response_contract:
    success:
      type: http_status
      success_value: 200
    data_path: "data"
    token_path: "data.accessToken"

# UI 层（原 system.yaml 的 login 段）
ui:
  login:
    required: true
    url: "https://app.example.com/login"
    successHint: "登录后进入首页"
)VXL";

const std::string_view VEXLO_LOCAL_EXAMPLE_TEMPLATE = R"VXL(# vexlo.local.yaml 示例——复制为 `vexlo.local.yaml` 并填真实凭据。
# 本文件（*.local.yaml）已被 .gitignore 忽略，绝不提交；CI 中由 Jenkins
# Credentials 在构建时生成同名文件。只需写要覆盖的字段，加载时会与
# vexlo.yaml 深合并（vexlo.yaml 基底 ← vexlo.local.yaml 覆盖）。

accounts:
  admin:                 # 与 vexlo.yaml 的 default_account 对应
    username: "真实账号"
    password: "真实密码"

# 可选：按环境覆盖目标地址
# targets:
#   web_base_url: "https://staging.example.com"
#   api_base_url: "https://staging.example.com"
)VXL";

const std::string_view GITIGNORE_TEMPLATE = R"VXL(# 本机凭据覆盖（含账号密码，绝不提交）
vexlo.local.yaml
*.local.yaml
api_tests/env.local.yaml

# UI 登录态（含会话 cookie / token，绝不提交）
webui_tests/auth/storage_state.json
webui_tests/auth/**/storage_state*.json

# 机器产物
.vexlorin/
.brantiq/
reports/
webui_tests/reports/
test-results/
playwright-report/

# Python
__pycache__/
*.py[cod]
.pytest_cache/
)VXL";

const std::string_view JENKINSFILE_TEMPLATE = R"VXL(// 由 vexlorin `vxl init` 生成的 CI 流水线模板。
// 用法：在 Jenkins 新建 Pipeline job → Pipeline script from SCM → 指向本仓，
// 脚本路径填 Jenkinsfile。详见 vexlorin 仓 docs/ci/jenkins.md。
//
// 执行机一次性准备：Windows 节点，PATH 上有 Python 3.10–3.15 与 git。
// 在 Jenkins 配一个 Username/Password 凭据，把它的 ID 填到下方 ACCOUNT_CRED。
pipeline {
  agent any  // 单节点 Windows 直接用 any；多节点时改成 agent { label 'windows' }
  options {
    timestamps()
    disableConcurrentBuilds()
  }
  environment {
    ACCOUNT_CRED = 'vexlo-account'  // Jenkins Username/Password 凭据 ID（被测系统登录账号）
    ACCOUNT_KEY  = 'admin'          // vexlo.yaml 中要覆盖的账号 key（= default_account）
    PIP_FALLBACK = 'https://pypi.tuna.tsinghua.edu.cn/simple'  // 公网装不上时的镜像
  }
  stages {
    stage('Setup') {
      steps {
        // 安装与本模板同版本的 brantiq-cli=={version}；公网索引失败时改从 PIP_FALLBACK 安装同一版本，并在日志中打印一行说明。
        bat """
          python -m venv .venv || exit /b 1
          call .venv\\Scripts\\activate.bat
          python -m pip install --upgrade pip
          python -m pip install "brantiq-cli[mcp]=={version}" || (echo [vexlorin] public index failed; installing brantiq-cli[mcp]=={version} from %PIP_FALLBACK% && python -m pip install --index-url %PIP_FALLBACK% "brantiq-cli[mcp]=={version}") || exit /b 1
          python -m playwright install chromium || exit /b 1
        """
      }
    }
    stage('Secrets') {
      steps {
        withCredentials([usernamePassword(credentialsId: env.ACCOUNT_CRED, usernameVariable: 'VX_USER', passwordVariable: 'VX_PASS')]) {
          // 用 flow-style 单行 YAML 写 gitignored 的 vexlo.local.yaml，规避缩进/转义问题。
          // 凭据由 ConvertTo-Json 序列化（JSON 即合法 YAML），密码中的引号、括号或反斜杠不会改变文档结构。
          powershell '''
            $account = [ordered]@{ username = $env:VX_USER; password = $env:VX_PASS }
            $accounts = [ordered]@{}
            $accounts[$env:ACCOUNT_KEY] = $account
            $line = ConvertTo-Json -InputObject ([ordered]@{ accounts = $accounts }) -Depth 5 -Compress
            Set-Content -Path vexlo.local.yaml -Value $line -Encoding UTF8
          '''
        }
      }
    }
    stage('Run') {
      steps {
        bat """
          call .venv\\Scripts\\activate.bat
          if not exist test-results mkdir test-results
          vxl run --api-arg=--junitxml=test-results\\api.xml --ui-arg=--junitxml=test-results\\ui.xml
        """
      }
    }
  }
  post {
    always {
      junit allowEmptyResults: true, testResults: 'test-results/*.xml'
      publishHTML(target: [
        reportDir: 'reports',
        reportFiles: 'report-run-*.html',
        reportName: '; `publishHTML(target: [...])` with, in this order, reportDir: 'reports', reportFiles: 'report-run-*.html', reportName: 'vexlorin 合并报告' (the combined report), keepAll: true, alwaysLinkToLastBuild: true, allowMissing: true; ',
        keepAll: true,
        alwaysLinkToLastBuild: true,
        allowMissing: true
      ])
      archiveArtifacts artifacts: 'reports/**, test-results/**, webui_tests/**/trace.zip', allowEmptyArchive: true
    }
    cleanup {
      bat 'if exist vexlo.local.yaml del /q vexlo.local.yaml'
    }
  }
}
)VXL";

namespace {

namespace fs = std::filesystem;

bool is_present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

std::string jenkinsfile(std::string_view version) {
    std::string text(JENKINSFILE_TEMPLATE);
    constexpr std::string_view MARK = "{version}";
    for (auto at = text.find(MARK); at != std::string::npos; at = text.find(MARK, at + version.size())) {
        text.replace(at, MARK.size(), version);
    }
    return text;
}

std::string next_steps_text(const fs::path& root) {
    return fmt::format(
        "\nnext steps (in {}):\n"
        "  1. edit vexlo.yaml (name, targets, accounts); real credentials go into vexlo.local.yaml "
        "(copy vexlo.local.example.yaml)\n"
        "  2. vxl api record start --name baseline --port 8888   (browse the app through the proxy)\n"
        "  3. vxl api analyze login --session-id <id> --write-env vexlo.yaml\n"
        "  4. vxl api analyze convert --session-id <id> ...\n"
        "  5. write the tests and testdata/*.yaml cases with the installed skills, then vxl api validate\n"
        "  6. vxl run\n",
        root.string());
}

std::vector<std::string> init_unified_project(const UnifiedOptions& options, const Layers& layers) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(options.target);
    files::make_directories(absolute);
    const fs::path root = fs::canonical(absolute);
    std::vector<std::string> summary;

    const fs::path gitignore = root / ".gitignore";
    if (!is_present(gitignore)) {
        files::write_text_file(gitignore, GITIGNORE_TEMPLATE);
        summary.push_back("+ " + gitignore.string());
    }
    const fs::path vexlo = root / "vexlo.yaml";
    if (is_present(vexlo) && !options.force) {
        summary.push_back("= 已存在，跳过 " + vexlo.string());
    } else {
        files::write_text_file(vexlo, VEXLO_YAML_TEMPLATE);
        summary.push_back("+ " + vexlo.string());
    }
    const fs::path local_example = root / "vexlo.local.example.yaml";
    if (!is_present(local_example)) {
        files::write_text_file(local_example, VEXLO_LOCAL_EXAMPLE_TEMPLATE);
        summary.push_back("+ " + local_example.string() + "（复制为 vexlo.local.yaml 填真实凭据）");
    }
    const fs::path pipeline = root / "Jenkinsfile";
    if (!is_present(pipeline)) {
        files::write_text_file(pipeline, jenkinsfile(options.version));
        summary.push_back("+ " + pipeline.string() + "（Jenkins 执行机 CI 流水线）");
    }
    const fs::path requirements = root / "requirements";
    files::make_directories(requirements);
    if (!is_present(requirements / ".gitkeep")) files::write_text_file(requirements / ".gitkeep", "");
    summary.push_back("+ " + requirements.string() + "/（PRD 与 test.intent.md 放这里）");

    const fs::path env_yaml = root / "api_tests" / "env.yaml";
    const bool env_existed = is_present(env_yaml);
    std::optional<fs::path> backup;
    if (env_existed && options.force) {
        // The API init is about to replace the project's own settings: keep them first.
        backup = env_yaml.parent_path() / ("env.yaml.bak." + options.timestamp);
        files::write_text_file(*backup, files::read_bytes(env_yaml), 0600);
    }
    {
        const working_dir::WorkingDirectory in_root(root);
        layers.api_init(options.force);
    }
    if (backup) summary.push_back("= api_tests/env.yaml 已备份为 " + backup->string() + "（--force 覆盖前）");
    if (!env_existed && is_present(env_yaml)) {
        fs::remove(env_yaml);
        summary.push_back("- api_tests/env.yaml（统一项目由 vexlo.yaml 提供配置）");
    }
    summary.push_back("+ " + (root / "api_tests").string() + "/");

    const auto skills_source = layers.ui_bootstrap(root);
    summary.push_back("+ " + (root / "webui_tests").string() + "/");
    if (skills_source) summary.push_back("+ .claude/skills（来源 " + skills_source->string() + "）");
    return summary;
}

}  // namespace vexlorin::scaffold
