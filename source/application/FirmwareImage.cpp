#include "FirmwareImage.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FirmwareFile::FirmwareFile()
    : FirmwareFile (juce::File::getSpecialLocation (juce::File::tempDirectory))
{
}

FirmwareFile::FirmwareFile (const juce::File& parentDirectory)
    : parent (parentDirectory)
{
    makeDirectory();
}

FirmwareFile::~FirmwareFile()
{
    if (directory.isEmpty())
        return;

    // Only what we made: the file by its name, then the directory if it is empty.
    ::unlink (getFullPathName().toRawUTF8());
    ::rmdir (directory.toRawUTF8());
}

bool FirmwareFile::makeDirectory()
{
    if (directory.isNotEmpty())
        return true;

    // A directory of our own (mkdtemp makes it 0700 under a fresh name), so that nobody else
    // can place, replace or read the file the engine is handed.
    const auto templ = parent.getFullPathName().trimCharactersAtEnd ("/") + "/flashkeel-XXXXXX";
    std::vector<char> name (templ.toRawUTF8(), templ.toRawUTF8() + templ.getNumBytesAsUTF8() + 1);

    if (::mkdtemp (name.data()) == nullptr)
        return false;

    directory = juce::String::fromUTF8 (name.data());
    return true;
}

juce::String FirmwareFile::getFullPathName() const
{
    if (directory.isEmpty())
        return {};

    return directory + "/" + fileName;
}

bool FirmwareFile::write (const void* data, size_t size)
{
    if (! makeDirectory())
        return false;

    const auto path = getFullPathName();

    // The file is replaced, never written through: whatever has the name now goes first, and the
    // new file is made fresh.
    if (::unlink (path.toRawUTF8()) != 0 && errno != ENOENT)
        return false;

    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

    if (fd < 0)
        return false;

    auto* bytes = static_cast<const char*> (data);
    size_t done = 0;
    bool ok = true;

    while (done < size)
    {
        const ssize_t n = ::write (fd, bytes + done, size - done);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
        {
            ok = false;
            break;
        }

        done += static_cast<size_t> (n);
    }

    if (::close (fd) != 0)
        ok = false;

    // A short file would fail only after the pedal had been erased; better to refuse the run.
    if (! ok)
        ::unlink (path.toRawUTF8());

    return ok;
}

bool writeFirmwareFile (FirmwareFile& file)
{
    return file.write (firmwareHex, static_cast<size_t> (firmwareHexSize));
}
