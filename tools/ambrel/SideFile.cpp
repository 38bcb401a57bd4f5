/*
 * Output files are prepared in two stages: write() fills a temporary file through a
 * DescriptorOutputStream, and commit() renames it over the resolved target. checkTarget() is meant
 * to run first, since write() itself makes none of the clash, folder or overwrite checks. A
 * non-empty temporaryPath means this object still owes a rename or an unlink, so each path that
 * finishes with the temporary clears it and the destructor deletes what remains. Failures on the
 * descriptor stick in the stream, and write() turns them into a Failure after closing.
 */
#include "SideFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <system_error>
#include <unistd.h>

namespace qvam::ambrel
{
namespace
{
juce::String quoted (const juce::File& file)
{
    return "'" + file.getFullPathName() + "'";
}

juce::String reasonOf (int error)
{
    return juce::String::fromUTF8 (std::strerror (error));
}

/** The path a replacement is renamed onto: the target with its symbolic
    links followed, so that renaming replaces the file a link names and
    leaves the link. A path that does not resolve stays as it is. */
std::filesystem::path resolvedPathOf (const juce::File& file)
{
    const std::filesystem::path path (file.getFullPathName().toStdString());
    std::error_code error;
    // weakly_canonical resolves the part of the path that exists and appends the rest, so a target
    // not yet created inside a linked folder still resolves.
    auto resolved = std::filesystem::weakly_canonical (path, error);
    return error || resolved.empty() ? path : resolved;
}

} // namespace

// Uses the same resolution as write(), so the answer matches the path commit() renames onto as
// long as no link changes in between.
juce::File replacementTargetOf (const juce::File& file)
{
    return juce::File (juce::String::fromUTF8 (resolvedPathOf (file).string().c_str()));
}

namespace
{
/** Creates a fresh hidden file beside finalPath (".NAME_tempXXXXXX.EXT"),
    open for writing; -1 with errno set when it cannot. */
int createTemporaryBeside (const std::filesystem::path& finalPath, std::string& temporaryPath)
{
    // The temporary shares the target's folder so that the later rename stays on one file system.
    // For /out/plot.svg the name becomes something like /out/.plot_temp1a2b3c4d.svg.
    const auto folder = finalPath.parent_path();
    const auto stem = finalPath.stem().string();
    const auto extension = finalPath.extension().string();
    // A batch's renders make their files at once, each on its own thread:
    // the framework's shared generator is not safe to call from several.
    thread_local std::mt19937 generator { std::random_device {}() };
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto name = "." + stem + "_temp" + juce::String::toHexString (static_cast<int> (generator())).toStdString() + extension;
        temporaryPath = (folder / name).string();
        // O_EXCL joins the existence check and the creation in one step, so a file or link already
        // bearing this name is never opened. The process's umask narrows the 0666 mode.
        const int descriptor = ::open (temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken is worth another number; a missing folder or refused
        // permission would fail the same way every time.
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    errno = EEXIST;
    return -1;
}
} // namespace

PathKind kindOf (const juce::File& file)
{
    std::error_code error;
    const auto status = std::filesystem::status (file.getFullPathName().toStdString(), error);
    switch (status.type())
    {
        case std::filesystem::file_type::not_found: return PathKind::nothing;
        case std::filesystem::file_type::regular: return PathKind::regularFile;
        case std::filesystem::file_type::directory: return PathKind::folder;
        case std::filesystem::file_type::character: return PathKind::device;
        // A status call that fails for a reason other than a missing path lands here with error
        // set and counts as nothing; in checkTarget() the probe file then decides.
        default: return error ? PathKind::nothing : PathKind::other;
    }
}

bool isSameFile (const juce::File& first, const juce::File& second)
{
    if (first == second)
        return true;
    std::error_code error;
    const std::filesystem::path firstPath (first.getFullPathName().toStdString());
    const std::filesystem::path secondPath (second.getFullPathName().toStdString());
    // equivalent() compares the files themselves, which catches hard links that no comparison of
    // paths could find.
    if (std::filesystem::exists (secondPath, error) && std::filesystem::equivalent (firstPath, secondPath, error))
        return true;
    // Files that do not exist yet can only be compared by path. If /out links to /data, then
    // /out/a.json and /data/a.json resolve alike before either is created.
    const auto firstCanonical = std::filesystem::weakly_canonical (firstPath, error);
    if (error)
        return false;
    const auto secondCanonical = std::filesystem::weakly_canonical (secondPath, error);
    return ! error && firstCanonical == secondCanonical;
}

DescriptorOutputStream::~DescriptorOutputStream()
{
    close();
}

bool DescriptorOutputStream::write (const void* data, size_t numBytes)
{
    if (failed() || descriptor < 0)
        return false;
    const auto* bytes = static_cast<const char*> (data);
    // The system may take fewer bytes than offered: if 4096 of 10000 are accepted, the pointer
    // moves on by 4096 and the loop offers the remaining 5904. EINTR means nothing was taken, so
    // the same bytes are offered again.
    while (numBytes > 0)
    {
        const auto written = ::write (descriptor, bytes, numBytes);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            failure = reasonOf (errno);
            return false;
        }
        bytes += written;
        numBytes -= static_cast<size_t> (written);
        position += written;
    }
    return true;
}

bool DescriptorOutputStream::setPosition (juce::int64 newPosition)
{
    if (failed() || descriptor < 0)
        return false;
    // Asking for the current position succeeds without lseek, which a pipe would refuse; a refusal
    // would mark the whole stream as failed.
    if (newPosition == position)
        return true;
    if (::lseek (descriptor, static_cast<off_t> (newPosition), SEEK_SET) < 0)
    {
        failure = reasonOf (errno);
        return false;
    }
    position = newPosition;
    return true;
}

bool DescriptorOutputStream::close()
{
    if (descriptor < 0)
        return ! failed();
    const int closing = descriptor;
    // Cleared before closing, so that a second close(), such as the destructor's, cannot close an
    // unrelated file that has since been given the same number.
    descriptor = -1;
    if (::close (closing) != 0 && errno != EINTR && ! failed())
        failure = reasonOf (errno);
    return ! failed();
}

Outcome SideFile::checkTarget (const juce::File& target, const juce::String& what, const juce::Array<juce::File>& audioFiles,
                               const juce::Array<juce::File>& otherSideFiles, bool force)
{
    const auto name = what + " " + quoted (target);
    const auto kind = kindOf (target);
    // Writing into a device replaces nothing, however many files go there.
    if (kind == PathKind::device)
        return std::nullopt;
    // These clashes are tested before force is looked at, so --force cannot override them.
    // Default-constructed entries stand for no file and are skipped.
    for (const auto& audio : audioFiles)
        if (audio != juce::File() && isSameFile (target, audio))
            return Failure::usage (name + " would replace an audio file; choose another name");
    for (const auto& other : otherSideFiles)
        if (other != juce::File() && isSameFile (target, other))
            return Failure::usage (name + " is also the name of another file this command writes; choose another name");

    if (kind == PathKind::folder)
        return Failure::usage (name + " is a folder");
    if (kind == PathKind::other)
        return Failure::usage (name + " is neither a file nor a device (for standard output, give -)");
    if (kind == PathKind::regularFile && ! force)
        return Failure::usage (name + " exists; add --force to replace it");

    // The folder must take the temporary file: tried now, with a file that
    // goes again at once, so that a render is not run only to fail here.
    const auto finalPath = resolvedPathOf (target);
    const juce::File folder (juce::String (finalPath.parent_path().string()));
    if (! folder.isDirectory())
        return Failure::io ("cannot write " + name + ": its folder does not exist");
    std::string probePath;
    // Probing beside the resolved path tests the folder that write() will really use, which for a
    // linked target may differ from the link's own folder.
    const int probe = createTemporaryBeside (finalPath, probePath);
    if (probe < 0)
        return Failure::io ("cannot write " + name + ": its folder " + quoted (folder) + " cannot be written (" + reasonOf (errno) + ")");
    ::close (probe);
    ::unlink (probePath.c_str());
    return std::nullopt;
}

std::variant<std::unique_ptr<SideFile>, Failure> SideFile::write (const juce::File& target, const juce::String& what,
                                                                  const Producer& produce)
{
    // Made before the temporary exists, so every early return below destroys the object and takes
    // the temporary with it.
    std::unique_ptr<SideFile> file (new SideFile());
    file->target = target;
    file->what = what;
    const auto name = what + " " + quoted (target);
    const bool intoDevice = kindOf (target) == PathKind::device;

    int descriptor = -1;
    if (intoDevice)
    {
        descriptor = ::open (target.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
    }
    else
    {
        const auto finalPath = resolvedPathOf (target);
        file->finalPath = finalPath.string();
        // On failure temporaryPath still holds the last name tried, which may belong to someone
        // else's file. It is cleared so that the destructor does not unlink it.
        descriptor = createTemporaryBeside (finalPath, file->temporaryPath);
        if (descriptor < 0)
            file->temporaryPath.clear();
    }
    if (descriptor < 0)
        return Failure::io ("cannot write " + name + ": " + reasonOf (errno));

    DescriptorOutputStream stream (descriptor);
    const bool produced = produce (stream);
    // Closed whatever the producer returned, because the close can report a late write error. Its
    // result also covers earlier failed writes, so a producer that ignores them and returns true
    // is still caught.
    const bool closed = stream.close();
    if (! closed || ! produced)
    {
        // The temporary goes with the object.
        const auto reason = stream.failureReason().isNotEmpty() ? stream.failureReason() : juce::String ("the write failed");
        return Failure::io ("cannot write " + name + ": " + reason);
    }
    return file;
}

Outcome SideFile::commit()
{
    // Covers devices, whose contents are already delivered, and makes a repeated commit after a
    // success harmless.
    if (temporaryPath.empty())
        return std::nullopt;
    if (::rename (temporaryPath.c_str(), finalPath.c_str()) != 0)
    {
        // Saved first, because unlink may overwrite errno before the message is built.
        const int error = errno;
        ::unlink (temporaryPath.c_str());
        temporaryPath.clear();
        return Failure::io ("cannot move " + what + " into place as " + quoted (target) + ": " + reasonOf (error));
    }
    temporaryPath.clear();
    return std::nullopt;
}

SideFile::~SideFile()
{
    if (! temporaryPath.empty())
        ::unlink (temporaryPath.c_str());
}

SideFile::Producer SideFile::textProducer (const juce::String& text)
{
    // The lambda holds its own String, so the producer may outlive the argument it was made from.
    return [text] (juce::OutputStream& stream)
    {
        const auto utf8 = text.toStdString();
        return stream.write (utf8.data(), utf8.size());
    };
}

Outcome SideFile::writeNow (const juce::File& target, const juce::String& what, const Producer& produce)
{
    auto written = write (target, what, produce);
    if (auto* failure = std::get_if<Failure> (&written))
        return *failure;
    return std::get<std::unique_ptr<SideFile>> (written)->commit();
}

Outcome SideFile::writeTextNow (const juce::File& target, const juce::String& what, const juce::String& text)
{
    return writeNow (target, what, textProducer (text));
}

// Files renamed before a failure stay in place. Those after it keep their temporaries until the
// caller destroys the list.
Outcome commitAll (PendingSideFiles& pending)
{
    for (auto& file : pending)
        if (auto failure = file->commit())
            return failure;
    return std::nullopt;
}
} // namespace qvam::ambrel
