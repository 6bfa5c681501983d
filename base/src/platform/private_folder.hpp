#pragma once
// Folders that only the current user can change, and the files in them that the program writes
// or trusts. A folder that another user owns or may write to can hold whatever that user put
// there: a link that sends a write into someone's file, a pipe on which an open waits for ever,
// settings that start a program of theirs.
#include "vbase/platform/file.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vbase::platform {

// Why a folder is not private to the user.
enum class FolderRefusal : std::uint8_t {
    Unavailable,       // missing, or it could not be made or opened
    NotAFolder,        // a link, a file or anything else but a folder stands at the path
    OtherOwner,        // another user owns it
    WritableByOthers,  // its group or everyone may write to it
};

// "owned by another user" and the like, to follow a folder's name in a message.
std::string_view describe(FolderRefusal refusal);

struct PrivateFolderRules {
    // Made with mode 0700 when missing; its parent must exist.
    bool create = false;
    // A link at the path is followed, and the folder it leads to is held to the same rules; the
    // folder's path is then the one without links. Otherwise a link is refused.
    bool follow_link = false;
    // A folder of the user's that others may read or write is closed to them (mode 0700) and
    // taken, instead of refused. Only for a folder from which nothing is read and whose files are
    // replaced, never reused: what others put there while it was open stays unread.
    bool close_to_others = false;
};

// An open folder that the current (effective) user owns and no one else may write to. Files are
// reached through the open folder, so what was checked is what is used even if the path is
// renamed meanwhile, and never through a link at their name.
class PrivateFolder {
public:
    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&& other) noexcept;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder();

    static Result<PrivateFolder, FolderRefusal> open(std::string_view path, const PrivateFolderRules& rules = {});

    const std::string& path() const { return path_; }

    // A file to write, emptied: a new one, or an existing regular file of the user's that has no
    // other name. Anything else at the name (a link, a pipe, a device, a folder, a file with
    // another name elsewhere or of another owner) fails, and the open never waits.
    Result<File, OsError> create_file(std::string_view name) const;
    // A new file in place of whatever stands at the name, which is removed first: nothing found
    // there is followed, emptied or written.
    Result<File, OsError> replace_file(std::string_view name) const;
    // The whole of a regular file of the folder, never through a link; as `read_whole_file`.
    Result<std::vector<std::uint8_t>, OsError> read_file(std::string_view name, std::size_t max_bytes) const;

private:
    PrivateFolder(int handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    int handle_ = -1;
    std::string path_;
};

}  // namespace vbase::platform
