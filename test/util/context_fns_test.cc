/*
 * Checks how an application's command and working directory are validated before use, and that a
 * pseudo-terminal pair carries data. The command tests build small programs in a scratch directory
 * and pass their own PATH in an environment array, then look at both the status and the rewritten
 * command. The directory test looks at the process's current directory afterwards.
 */
#include <gtest/gtest.h>

#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/scratch_dir.h"
#include "util/context_fns.h"
#include "util/pty.h"

namespace
{

TEST(CheckContext, AppFoundAlongPath)
{
    duva_test::ScratchDir dir;
    dir.make_dir("bin");
    dir.make_dir("wd");
    dir.write_file("bin/prog", "#!/bin/sh\n", 0755);
    dir.write_file("wd/local", "#!/bin/sh\n", 0755);
    dir.write_file("wd/plain", "data", 0644);
    // Three entries in search order: one that does not exist and must be passed over, the scratch
    // bin, and ".".
    std::string path_entry = "PATH=/nonexistent:" + dir.join("bin") + ":.";
    char *env[] = {const_cast<char *>(path_entry.c_str()), nullptr};
    std::string wd = dir.join("wd");

    duva_app_t app;
    memset(&app, 0, sizeof(app));
    // On the heap because the check can put another string in cmd, and the test frees whatever cmd
    // holds afterwards.
    app.cmd = strdup("prog");
    app.cwd = const_cast<char *>(wd.c_str());
    EXPECT_EQ(DUVA_SUCCESS, duva_util_check_context_app(&app, env));
    EXPECT_EQ(dir.join("bin/prog"), app.cmd);
    free(app.cmd);

    // "." in PATH stands for the application's working directory.
    app.cmd = strdup("local");
    EXPECT_EQ(DUVA_SUCCESS, duva_util_check_context_app(&app, env));
    EXPECT_EQ(wd + "/local", app.cmd);
    free(app.cmd);

    app.cmd = strdup("missing");
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_util_check_context_app(&app, env));
    // A failed search leaves the command as it was given.
    EXPECT_STREQ("missing", app.cmd);
    free(app.cmd);

    // A command with a '/' is only checked for execute access.
    std::string plain = wd + "/plain";
    // Mode 0644 has no execute bit for anyone, so this is refused even when the test runs as root.
    app.cmd = strdup(plain.c_str());
    EXPECT_EQ(DUVA_ERR_NO_PERMISSIONS, duva_util_check_context_app(&app, env));
    free(app.cmd);
    app.cmd = strdup("/bin/sh");
    EXPECT_EQ(DUVA_SUCCESS, duva_util_check_context_app(&app, env));
    EXPECT_STREQ("/bin/sh", app.cmd);
    free(app.cmd);
}

// PATH is taken from the array passed in, here just /bin, so "ls" becomes "/bin/ls" whatever PATH
// the test process has. cwd stays null.
TEST(CheckContext, SystemLsAlongTheProcessPath)
{
    duva_app_t app;
    memset(&app, 0, sizeof(app));
    app.cmd = strdup("ls");
    std::string path_entry = "PATH=/bin";
    char *env[] = {const_cast<char *>(path_entry.c_str()), nullptr};
    EXPECT_EQ(DUVA_SUCCESS, duva_util_check_context_app(&app, env));
    EXPECT_STREQ("/bin/ls", app.cmd);
    free(app.cmd);
}

TEST(CheckContext, WorkingDirectory)
{
    duva_test::ScratchDir dir;
    dir.make_dir("wd");
    duva_app_t app;
    memset(&app, 0, sizeof(app));
    // A null cwd is accepted: there is no directory to enter.
    EXPECT_EQ(DUVA_SUCCESS, duva_util_check_context_cwd(&app));
    std::string wd = dir.join("wd");
    app.cwd = const_cast<char *>(wd.c_str());
    EXPECT_EQ(DUVA_SUCCESS, duva_util_check_context_cwd(&app));
    char here[4097];
    ASSERT_NE(nullptr, getcwd(here, sizeof(here)));
    // The check has moved the process into wd. getcwd gives a path without symbolic links, so wd
    // must be resolved the same way before comparing.
    char *real = realpath(wd.c_str(), nullptr);
    EXPECT_STREQ(real, here);
    free(real);
    std::string missing = dir.join("missing");
    app.cwd = const_cast<char *>(missing.c_str());
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_util_check_context_cwd(&app));
}

TEST(Openpty, PairCarriesBytes)
{
    int master = -1;
    int slave = -1;
    char name[128] = {0};
    ASSERT_EQ(0, duva_openpty(&master, &slave, name, nullptr, nullptr));
    EXPECT_EQ(0, strncmp(name, "/dev/pts/", 9)) << name;
    EXPECT_TRUE(isatty(slave));
    struct termios t;
    ASSERT_EQ(0, tcgetattr(slave, &t));
    // Raw mode turns off echo, line buffering and character translation, so the slave reads the
    // bytes just as the master wrote them.
    cfmakeraw(&t);
    ASSERT_EQ(0, tcsetattr(slave, TCSANOW, &t));
    ASSERT_EQ(3, write(master, "hi\n", 3));
    char buf[8] = {0};
    ASSERT_EQ(3, read(slave, buf, sizeof(buf)));
    EXPECT_STREQ("hi\n", buf);
    close(master);
    close(slave);
}

} // namespace
