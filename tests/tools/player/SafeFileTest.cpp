// Files written the safe way: the lock on a temporary file, the clean-up of
// what killed writers left, temporary names for the longest final names.
#include "tools/player/SafeFile.h"

#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

using namespace tvlplayer;

namespace {

std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.' || e->d_name[1] > '.') names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void Touch(const std::string& path) { std::ofstream(path) << "partial"; }

// A child that holds a lock on `path` until the parent closes `release`.
pid_t HoldInChild(const std::string& path, int& release)
{
    int ready[2], hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        const int fd = ::open(path.c_str(), O_RDWR);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) _exit(1);
        char c = 1;
        if (::write(ready[1], &c, 1) != 1) _exit(2);
        (void)!::read(hold[0], &c, 1);  // until the parent lets go
        _exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char c = 0;
    if (::read(ready[0], &c, 1) != 1) c = 0;
    ::close(ready[0]);
    release = hold[1];
    return c == 1 ? child : -1;
}

}  // namespace

// Only the target's own leftovers whose writer is gone are removed: a file
// locked by a live writer (another process, or another open file of this
// one) stays, and so does everything that is not of the pattern.
TEST(SafeFile, StalePartsOfTheTargetAreRemovedLiveOnesKept)
{
    const std::string dir = playertest::ScratchDir("stale-parts");
    const std::string target = dir + "/song.mp4";
    Touch(dir + "/song.mp4.Ab3dE9.part");      // stale: removed
    Touch(dir + "/song.mp4.zzzzzz.part");      // stale: removed
    Touch(dir + "/song.mp4.child1.part");      // held by a child process
    Touch(dir + "/song.mp4.mine22.part");      // held through another open file
    Touch(dir + "/other.mp4.Ab3dE9.part");     // another target's
    Touch(dir + "/song.mp4.Ab3dE9.part.bak");  // not of the pattern
    Touch(dir + "/song.mp4.Ab3.part");         // not of the pattern
    Touch(dir + "/victim");
    ASSERT_EQ(::symlink("victim", (dir + "/song.mp4.linked.part").c_str()), 0);  // a link: never followed
    int release = -1;
    const pid_t child = HoldInChild(dir + "/song.mp4.child1.part", release);
    ASSERT_GT(child, 0);
    const int mine = ::open((dir + "/song.mp4.mine22.part").c_str(), O_RDWR);
    ASSERT_GE(mine, 0);
    ASSERT_EQ(::flock(mine, LOCK_EX), 0);

    EXPECT_EQ(RemoveStaleParts(target), 2);
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"other.mp4.Ab3dE9.part", "song.mp4.Ab3.part",
                                                    "song.mp4.Ab3dE9.part.bak", "song.mp4.child1.part",
                                                    "song.mp4.linked.part", "song.mp4.mine22.part", "victim"}));
    EXPECT_EQ(playertest::ReadFile(dir + "/victim"), "partial");

    // Once the writers are gone, their files are stale too.
    ::close(release);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(mine);
    EXPECT_EQ(RemoveStaleParts(target), 2);
    EXPECT_EQ(Names(dir).size(), 5u);
}

// A file being written holds its lock: another writer's clean-up leaves it.
TEST(SafeFile, TheTemporaryFileIsLockedWhileWritten)
{
    const std::string dir = playertest::ScratchDir("part-lock");
    TempFile file;
    std::string error;
    ASSERT_TRUE(file.Create(dir + "/a.mkv", error)) << error;
    const int other = ::open(file.Path().c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(other);
    EXPECT_EQ(RemoveStaleParts(dir + "/a.mkv"), 0);
    ASSERT_TRUE(file.Write("abc", 3, error)) << error;
    ASSERT_TRUE(file.Commit(error)) << error;
    EXPECT_EQ(Names(dir), std::vector<std::string>{"a.mkv"});
}

// Wherever the final name fits, the temporary one does: beside it, unique,
// and cut where a character starts.
TEST(SafeFile, TemporaryNameFitsWhereTheFinalNameFits)
{
    const std::string dir = playertest::ScratchDir("long-names");
    std::string accents;  // "é" is two bytes
    while (accents.size() + 2 <= 251) accents += "\xC3\xA9";
    struct Case {
        std::string name;
    } cases[] = {
        {std::string(239, 'a') + ".mp4"},  // 243: the old name just fitted
        {std::string(240, 'b') + ".mp4"},  // 244: the old name did not
        {std::string(251, 'c') + ".mp4"},  // 255: the longest a folder takes
        {accents + ".mkv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        ASSERT_LE(c.name.size(), 255u);
        const std::string target = dir + "/" + c.name;
        TempFile first, second;
        std::string error;
        ASSERT_TRUE(first.Create(target, error)) << error;
        ASSERT_TRUE(second.Create(target, error)) << error;
        EXPECT_NE(first.Path(), second.Path());
        for (const TempFile* f : {&first, &second}) {
            EXPECT_EQ(FolderOf(f->Path()), dir);
            const std::string name = BaseNameOf(f->Path());
            EXPECT_LE(name.size(), 255u);
            EXPECT_EQ(name.compare(name.size() - 5, 5, ".part"), 0) << name;
            EXPECT_EQ(name.compare(0, TempStem(target).size(), TempStem(target)), 0) << name;
        }
        // A whole character at the cut: the stem is valid UTF-8.
        const std::string stem = TempStem(target);
        EXPECT_NE(static_cast<unsigned char>(stem.back()), 0xC3u) << "a character was cut";
        ASSERT_TRUE(first.Write("x", 1, error)) << error;
        ASSERT_TRUE(first.Commit(error)) << error;
        second.Discard();
        EXPECT_EQ(playertest::ReadFile(target), "x");
        // The clean-up knows the shortened pattern.
        Touch(dir + "/" + stem + ".Zq81kP.part");
        EXPECT_EQ(RemoveStaleParts(target), 1);
        EXPECT_EQ(Names(dir), std::vector<std::string>{c.name});
        ::unlink(target.c_str());
    }
}
