/*
 * Checks which error codes and messages are attributed to an endpoint by following its handler
 * into the services it calls. The early tests cover the parts: cutting a method body out of Java
 * text, finding injected service fields and joining concatenated messages. The fixture tests then
 * run the whole walk over a small controller and service on disk, from the type catalog through
 * the method bodies to the fault table. Sources are read again during the walk, so a file that
 * changes after the catalog is built affects the result.
 */
#include <gtest/gtest.h>

#include "api/enrich/fault_table.hpp"
#include "core/errors.hpp"
#include "support/temp_dir.hpp"

namespace vexlorin::fault_table {
namespace {

using brace_scanner::from_utf8;
using brace_scanner::to_utf8;
using testing::TempDir;

TEST(FaultTableWalk, FindMethodBody) {
    struct Case { std::string name, text; std::optional<std::string> expected; };
    // A result is the exact text between the braces, spaces included. A declaration ending in a
    // semicolon and a call followed by .y are both passed over until a real body appears. An empty
    // body is a found result, the empty string, and must stay distinct from nullopt, which means
    // no body was located.
    const Case cases[] = {
        {"first overload wins", "void deleteUser(Long id) { a(); } void deleteUser(String n) { b(); }", " a(); "},
        {"interface decl and call skipped",
         "void deleteUser(Long id); x = deleteUser(id).y; void deleteUser(Long id) { real(); }", " real(); "},
        {"throws clause", "void deleteUser(Long id) throws IOException, SQLException { t(); }", " t(); "},
        {"empty body", "void deleteUser() {}", ""},
        {"unbalanced", "void deleteUser( {", std::nullopt},
        {"name boundary", "void xdeleteUser() { no(); }", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = _find_method_body(from_utf8(c.text), "deleteUser");
        if (c.expected) {
            // The assertion must come before the dereference, since it leaves the test when the
            // optional is empty.
            ASSERT_TRUE(body);
            EXPECT_EQ(to_utf8(*body), *c.expected);
        } else {
            EXPECT_FALSE(body);
        }
    }
}

TEST(FaultTableWalk, ServiceFields) {
    // The name svcService is declared twice with different types, and the first declaration's type
    // is the one expected. A private final field counts without an annotation. The @Resource field
    // is not collected, nor is UserRepo, whose type does not end in Service, while userSvc shows
    // that the field's own name need not.
    auto fields = _collect_service_fields(from_utf8(
        "@Autowired private UserService svcService;\n"
        "private final OrderService svcService;\n"
        "private final UserService userService;\n"
        "@Resource(name = \"x\") RoleService roleService;\n"
        "@Autowired UserRepo userRepo;\n"
        "@Autowired private UserService userSvc;\n"));
    EXPECT_EQ(fields.at("svcService"), "UserService");
    EXPECT_EQ(fields.at("userService"), "UserService");
    EXPECT_EQ(fields.at("userSvc"), "UserService");
    EXPECT_FALSE(fields.contains("roleService"));
    EXPECT_FALSE(fields.contains("userRepo"));
}

TEST(FaultTableWalk, ConcatenatedMessagesAreWholeOrNone) {
    TempDir dir;
    // WHO is built from another constant, so resolving it takes two steps: ENTITY_NAME gives
    // "user", WHO gives "users", and the message becomes "users not found". The parentheses inside
    // the literals are text and those around "a" + "b" are grouping, which gives "(ab)". The login
    // message contains a call and is dropped whole, with no fragment kept.
    dir.write("c/UserResource.java",
              "package c;\n"
              "public class UserResource {\n"
              "  private static final String ENTITY_NAME = \"user\";\n"
              "  private static final String WHO = ENTITY_NAME + \"s\";\n"
              "  @Autowired private UserService userService;\n"
              "  public R create(User u) {\n"
              "    throw new BadRequestAlertException(\"A new \" + ENTITY_NAME + \" cannot already have an ID\", ENTITY_NAME, \"idexists\");\n"
              "    throw new BadRequestAlertException(\"Invalid id\", ENTITY_NAME, \"idnull\");\n"
              "    throw new BadRequestAlertException(\"Login \" + u.getLogin() + \" is taken\", ENTITY_NAME, \"x\");\n"
              "    throw new BizException(WHO + \" not found\");\n"
              "    throw new BizException(\"(\" + (\"a\" + \"b\") + \")\");\n"
              "    throw new BizException(ENTITY_NAME);\n"
              "    throw new BizException(Other.MISSING + \" gone\");\n"
              "    userService.save(u);\n"
              "  }\n"
              "}\n");
    // KIND is declared here and not in the controller, so "Duplicate account" comes out only if
    // constants are looked up in the service's own source.
    dir.write("s/UserServiceImpl.java",
              "package s;\npublic class UserServiceImpl implements UserService {\n"
              "  private static final String KIND = \"account\";\n"
              "  public void save(User u) { throw new BizException(\"Duplicate \" + KIND); }\n"
              "}\n");
    const auto catalog = type_catalog::build_type_catalog(dir.path());
    // Constants of the source the throw is written in resolve; a call or an unknown name gives none.
    EXPECT_EQ(collect_endpoint_error_messages(*catalog.find("UserResource").record, "create", dir.path(), catalog),
              (std::vector<std::string>{"A new user cannot already have an ID", "Invalid id", "users not found", "(ab)",
                                        "Duplicate account"}));
}

// Holds a two-layer Java project on disk, the catalog built from it and an index of known codes.
// GoogleTest creates a new fixture object for each test, so a test may delete or add files without
// disturbing the others.
class FaultWalkRepo : public ::testing::Test {
protected:
    void SetUp() override {
        // The del handler mixes cases on purpose: a service call through this, the same service
        // method called twice, a call through userSvc, a qualified code, and messages that are
        // padded, empty or held in a variable. The many handler throws five indexed codes and one
        // that is not in the index.
        dir.write("c/UserController.java",
                  "package c;\n"
                  "public class UserController {\n"
                  "  @Autowired private UserService userService;\n"
                  "  @Autowired private UserService userSvc;\n"
                  "  public R del(Long id) {\n"
                  "    throw exception(USER_NOT_EXISTS);\n"
                  "    this.userService.check(id); userService.deleteUser(id); userService.deleteUser(2);\n"
                  "    userSvc.other(); throw new ServiceException(Codes.QUALIFIED); throw exception(X);\n"
                  "    throw new BizException(\"  用户不存在 \"); throw new BizException(\"\");\n"
                  "    throw new BizException(msg);\n"
                  "  }\n"
                  "  public R many() { throw exception(A_ERR); throw exception(B_ERR); throw exception(C_ERR);\n"
                  "    throw exception(D_ERR); throw exception(E_ERR); throw exception(UNKNOWN); }\n"
                  "}\n");
        dir.write("s/UserService.java", "package s;\npublic interface UserService { void deleteUser(Long id); }\n");
        dir.write("s/UserServiceImpl.java",
                  "package s;\npublic class UserServiceImpl implements UserService {\n"
                  "  public void check(Long id) { throw new ServiceException(B_ERR, \"x\"); }\n"
                  "  public void deleteUser(Long id) { throw new ServiceException(USER_NOT_EXISTS, id);\n"
                  "    throw new BizException(\"用户不存在\"); throw new BizException(\"tab\\there\"); }\n"
                  "  public void other() { throw exception(OTHER_ERR); }\n"
                  "}\n");
        // The sources must be written before this call, since the catalog describes what is on
        // disk at that moment.
        catalog = type_catalog::build_type_catalog(dir.path());
        for (const char* name : {"USER_NOT_EXISTS", "B_ERR", "A_ERR", "C_ERR", "D_ERR", "E_ERR", "OTHER_ERR"}) {
            // The current size serves as the next code, so the seven distinct names get 0 to 6 and
            // none is turned away for a code already taken.
            index.offer({name, static_cast<std::int64_t>(index.by_name().size()), name, "f", "q"});
        }
    }
    // Valid only after SetUp has filled the catalog, and the name must match the class written to
    // c/UserController.java.
    const type_catalog::ClassRecord& controller() const { return *catalog.find("UserController").record; }

    TempDir dir;
    type_catalog::TypeCatalog catalog;
    ErrorCodeIndex index;
};

TEST_F(FaultWalkRepo, FaultTableFollowsDirectServiceCalls) {
    MethodBodies walk = _iter_endpoint_method_bodies(controller(), "del", dir.path(), catalog);
    ASSERT_EQ(walk.bodies.size(), 3u);  // handler, check, deleteUser once; userSvc not followed
    FaultTable table = collect_endpoint_fault_table(controller(), "del", dir.path(), catalog, index);
    std::vector<std::string> names;
    for (const auto& e : table.entries) names.push_back(e.name);
    // The order is by name: the handler throws USER_NOT_EXISTS first and its code is the lower
    // one, yet B_ERR leads. USER_NOT_EXISTS is thrown in both the handler and deleteUser but
    // listed once. OTHER_ERR is missing because the userSvc call is not followed.
    EXPECT_EQ(names, (std::vector<std::string>{"B_ERR", "USER_NOT_EXISTS"}));
    // Neither Codes.QUALIFIED nor X is in the index, yet they are not reported as unresolved
    // either.
    EXPECT_TRUE(table.unresolved.empty());
    EXPECT_TRUE(table.warnings.empty());
    // Trimming makes the handler's padded message equal to the one in deleteUser, so the two
    // collapse into one. The empty literal and the variable msg give nothing, and the Java escape
    // in the last message is decoded to a real tab.
    EXPECT_EQ(collect_endpoint_error_messages(controller(), "del", dir.path(), catalog),
              (std::vector<std::string>{"用户不存在", "tab\there"}));
}

TEST_F(FaultWalkRepo, ReviewWarningAndUnresolved) {
    FaultTable table = collect_endpoint_fault_table(controller(), "many", dir.path(), catalog, index);
    // UNKNOWN goes to the unresolved list and is not part of the five that the warning counts. The
    // two codes of del drew no such warning.
    EXPECT_EQ(table.entries.size(), 5u);
    EXPECT_EQ(table.entries.front().name, "A_ERR");
    EXPECT_EQ(table.unresolved, (std::vector<std::string>{"UNKNOWN"}));
    EXPECT_EQ(table.warnings, (std::vector<std::string>{
        "endpoint UserController.many resolved to 5 possible error codes — review manually before locking in"}));
}

TEST_F(FaultWalkRepo, MissingMethodAndUnreadableFile) {
    FaultTable table = collect_endpoint_fault_table(controller(), "absent", dir.path(), catalog, index);
    EXPECT_TRUE(table.entries.empty());
    EXPECT_EQ(table.warnings, (std::vector<std::string>{"could not locate method body for UserController.absent"}));
    EXPECT_TRUE(collect_endpoint_error_messages(controller(), "absent", dir.path(), catalog).empty());
    // An unreadable source costs the endpoint what that file holds, with a warning, never the run.
    type_catalog::ClassRecord gone = controller();
    gone.file = "c/Gone.java";
    const FaultTable no_controller = collect_endpoint_fault_table(gone, "del", dir.path(), catalog, index);
    EXPECT_TRUE(no_controller.entries.empty());
    EXPECT_EQ(no_controller.warnings, (std::vector<std::string>{"cannot read controller source: cannot read " +
                                                                (dir.path() / "c/Gone.java").string() +
                                                                ": No such file or directory"}));
    EXPECT_TRUE(collect_endpoint_error_messages(gone, "del", dir.path(), catalog).empty());
    // Putting a directory in the file's place makes the path exist but fail on reading. The
    // catalog was built earlier and still leads the walk to it.
    std::filesystem::remove(dir.path() / "s/UserServiceImpl.java");
    std::filesystem::create_directory(dir.path() / "s/UserServiceImpl.java");
    const FaultTable no_service = collect_endpoint_fault_table(controller(), "del", dir.path(), catalog, index);
    // The code thrown in the handler survives, while B_ERR from check is lost with the service
    // source. Both check and deleteUser lie in that file, yet a single warning is expected.
    ASSERT_EQ(no_service.entries.size(), 1u);
    EXPECT_EQ(no_service.entries[0].name, "USER_NOT_EXISTS");
    EXPECT_EQ(no_service.warnings, (std::vector<std::string>{"cannot read service source: cannot read " +
                                                             (dir.path() / "s/UserServiceImpl.java").string() +
                                                             ": Is a directory"}));
}

TEST_F(FaultWalkRepo, ServiceImplLookup) {
    // An interface leads to its implementing class, a concrete service stands for itself, and an
    // interface that nothing implements gives a null pointer.
    EXPECT_EQ(_find_service_impl("UserService", catalog)->simple_name, "UserServiceImpl");
    dir.write("s/PlainService.java", "package s;\npublic class PlainService { }\n");
    dir.write("s/OnlyIfaceService.java", "package s;\npublic interface OnlyIfaceService { }\n");
    // The fixture's catalog predates the two files just written, so a second one is built to see
    // them.
    auto more = type_catalog::build_type_catalog(dir.path());
    EXPECT_EQ(_find_service_impl("PlainService", more)->simple_name, "PlainService");
    EXPECT_EQ(_find_service_impl("OnlyIfaceService", more), nullptr);
}

}  // namespace
}  // namespace vexlorin::fault_table
