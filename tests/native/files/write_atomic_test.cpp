// The order of the calls that makes a replace survive a power loss, which no test can stage:
// the bytes are flushed before the rename makes them the file, and the folder after it, so that
// the rename itself is on the disk.
#include "files/write_atomic.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

using namespace tolva;
using namespace tolva::testing;

namespace {

// The real calls, each recorded by name; the flush or rename named `failing` fails with `err`.
class RecordedOps {
 public:
  RecordedOps(std::string folder, std::string failing = "", int err = 0)
      : folder_(std::move(folder)), failing_(std::move(failing)), err_(err) {
    const auto& sys = files::system_durable_ops();
    ops.write = [this, &sys](int fd, const std::uint8_t* data, std::size_t size) {
      note("write");
      return sys.write(fd, data, size);
    };
    ops.sync = [this, &sys](int fd) { return note(synced(fd)) ? sys.sync(fd) : failed(); };
    ops.rename = [this, &sys](const char* from, const char* to) {
      return note("rename") ? sys.rename(from, to) : failed();
    };
  }

  files::DurableOps ops;
  std::vector<std::string> calls;

 private:
  // Names a flush by what it flushes: the temporary file, the target's folder, or anything else.
  std::string synced(int fd) const {
    struct stat st {
    }, dir{};
    ::fstat(fd, &st);
    if (S_ISREG(st.st_mode)) return "fsync(file)";
    ::stat(folder_.c_str(), &dir);
    return st.st_dev == dir.st_dev && st.st_ino == dir.st_ino ? "fsync(dir)" : "fsync(other)";
  }
  bool note(const std::string& call) {
    calls.push_back(call);
    return call != failing_;
  }
  int failed() const {
    errno = err_;
    return -1;
  }

  std::string folder_, failing_;
  int err_;
};

Expected<> write(const std::string& path, const std::string& data, const files::DurableOps& ops) {
  return files::write_atomic(path, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                             ops);
}

}  // namespace

TEST(WriteAtomic, FlushesTheFileBeforeTheRenameAndTheFolderAfterIt) {
  TempHome env;
  const std::string folder = env.root() + "/state";
  RecordedOps rec(folder);
  ASSERT_TRUE(write(folder + "/vault.json", "new", rec.ops).ok());
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"write", "fsync(file)", "rename", "fsync(dir)"}));
  EXPECT_EQ(slurp(folder + "/vault.json"), "new");
}

TEST(WriteAtomic, AFailedFlushIsReportedAndBeforeTheRenameKeepsTheOldContent) {
  struct Case {
    const char* failing;
    int err;
    const char* error;  // "" for success
    const char* content;
  };
  const Case cases[] = {
      {"fsync(file)", EIO, "Input/output error (os error 5)", "old"},
      {"rename", EACCES, "Permission denied (os error 13)", "old"},
      // The new content is in place but not yet safe on the disk: that is a failure too.
      {"fsync(dir)", EIO, "Input/output error (os error 5)", "new"},
      // File systems that cannot flush a folder.
      {"fsync(dir)", EINVAL, "", "new"},
  };
  for (const auto& c : cases) {
    TempHome env;
    const std::string folder = env.root() + "/state";
    const std::string target = folder + "/vault.json";
    ASSERT_TRUE(write(target, "old", files::system_durable_ops()).ok());
    RecordedOps rec(folder, c.failing, c.err);
    EXPECT_EQ(write(target, "new", rec.ops).error(), c.error) << c.failing;
    EXPECT_EQ(slurp(target), c.content) << c.failing;
  }
}
