#pragma once

#include "Failure.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace qvam::ambrel
{
/** What a path names before anything is written to it. */
enum class PathKind { nothing, regularFile, folder, device, other };

/** Follows symbolic links: /dev/stdout on a terminal is a device. */
PathKind kindOf (const juce::File& file);

/** Whether two paths name one file: the same path, a hard or symbolic link,
    or the same place spelt another way (./, ..). */
bool isSameFile (const juce::File& first, const juce::File& second);

/** The file a finished replacement is renamed onto: the target with its
    symbolic links followed, so that a link stays a link and the file it
    names gets the new contents. */
juce::File replacementTargetOf (const juce::File& file);

/** A file other than the rendered audio: the JSON report, the plot, the
    meter history, the saved state, the demo's files.

    A character device (/dev/null, /dev/stdout on a terminal) is written into
    as it is: replacing it with a renamed file would replace the device node.
    Anything else is written whole into a hidden temporary file beside the
    real target (a symbolic link is followed, so the link stays a link), every
    write and the close checked, and renamed over the target only by
    commit(): a failed write leaves neither a partial file nor a temporary. */
class SideFile
{
public:
    /** Writes the contents into the stream; returns false if it could not
        make them. The stream's own failures are read by the side file. */
    using Producer = std::function<bool (juce::OutputStream&)>;

    /** Refuses, before anything is rendered, a target that is one of the
        audio files (or of the earlier side files), a folder, neither a file
        nor a device, an existing file without force, or one whose folder is
        missing or cannot be written. what names it in the message
        ("the plot"). */
    static Outcome checkTarget (const juce::File& target, const juce::String& what, const juce::Array<juce::File>& audioFiles,
                                const juce::Array<juce::File>& otherSideFiles, bool force);

    /** Writes the file completely (a device at once, else its temporary). */
    static std::variant<std::unique_ptr<SideFile>, Failure> write (const juce::File& target, const juce::String& what,
                                                                   const Producer& produce);

    /** write() and commit() at once. */
    static Outcome writeNow (const juce::File& target, const juce::String& what, const Producer& produce);
    static Outcome writeTextNow (const juce::File& target, const juce::String& what, const juce::String& text);

    /** Moves the temporary over the target; nothing to do for a device. */
    Outcome commit();

    /** Removes the temporary when it was never committed. */
    ~SideFile();
    SideFile (const SideFile&) = delete;
    SideFile& operator= (const SideFile&) = delete;

    /** The text as UTF-8, for write(). */
    static Producer textProducer (const juce::String& text);

private:
    SideFile() = default;

    juce::File target;
    juce::String what;
    /** Empty for a device, or once committed. */
    std::string temporaryPath;
    std::string finalPath;
};

/** Side files written but not yet moved into place, committed in order. */
using PendingSideFiles = std::vector<std::unique_ptr<SideFile>>;

/** Commits every pending file in order; stops at the first failure. */
Outcome commitAll (PendingSideFiles& pending);

/** Hands a writer a stream without giving it away: the framework's writers
    delete their stream when they close, and a write that fails while they
    close (the last block, the final header) is reported only in the
    stream's status, which the owner reads afterwards. */
class BorrowedOutputStream : public juce::OutputStream
{
public:
    explicit BorrowedOutputStream (juce::OutputStream& streamToUse) : target (streamToUse) {}
    void flush() override { target.flush(); }
    bool setPosition (juce::int64 newPosition) override { return target.setPosition (newPosition); }
    juce::int64 getPosition() override { return target.getPosition(); }
    bool write (const void* data, size_t numBytes) override { return target.write (data, numBytes); }

private:
    juce::OutputStream& target;
};

/** A stream over an open file descriptor that writes every byte it is
    given (no buffer of its own), so a refused write fails in the call that
    made it and its reason is kept. Closes the descriptor when it goes. */
class DescriptorOutputStream : public juce::OutputStream
{
public:
    explicit DescriptorOutputStream (int descriptorToOwn) noexcept : descriptor (descriptorToOwn) {}
    ~DescriptorOutputStream() override;

    void flush() override {}
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override { return position; }
    bool write (const void* data, size_t numBytes) override;

    /** Closes now; false (and the reason kept) if the close reports a
        write the system could not complete. */
    bool close();
    bool failed() const noexcept { return failure.isNotEmpty(); }
    /** The system's reason for the first failure ("No space left on device"). */
    const juce::String& failureReason() const noexcept { return failure; }

private:
    int descriptor = -1;
    juce::int64 position = 0;
    juce::String failure;
};
} // namespace qvam::ambrel
