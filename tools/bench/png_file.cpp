// PNG encoding through libpng (8-bit RGB, 16-bit grey), written by temp file + fsync + rename.
#include "bench/png_file.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

struct PngErrorSink {
    std::string message;
    int writeErrno = 0;  // why the stream refused bytes; 0 when the failure was not a write
};

[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
    if (sink != nullptr) sink->message = message;
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// libpng's own writer reports every failed write as "Write Error"; this one keeps errno, so a
// full disk can be told from any other failure.
void onPngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* file = static_cast<FILE*>(png_get_io_ptr(png));
    errno = 0;
    if (std::fwrite(data, 1, length, file) != length) {
        auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
        if (sink != nullptr) sink->writeErrno = errno != 0 ? errno : EIO;
        png_error(png, "Write Error");
    }
}

void onPngFlush(png_structp) {}  // the caller flushes and syncs once the image is complete

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What to encode: the rows (first at the top) and their sample format.
struct PngRows {
    int width = 0;
    int height = 0;
    int bitDepth = 8;                       // bits per channel sample
    int colorType = PNG_COLOR_TYPE_RGB;
    std::vector<png_bytep> rows;            // 16-bit samples most significant byte first
};

// Encodes the image into an open stream. Kept apart from the file handling so that nothing
// with a destructor lives between setjmp and a possible longjmp.
bool encodePng(FILE* file, PngRows& image, std::string& error) {
    PngErrorSink sink;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, onPngError, onPngWarning);
    if (png == nullptr) {
        error = "libpng could not start";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        error = "libpng could not start";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (sink.writeErrno != 0) {
            error = describeWriteError(sink.writeErrno);
        } else {
            error = sink.message.empty() ? "PNG encoding failed" : sink.message;
        }
        return false;
    }
    png_set_write_fn(png, file, onPngWrite, onPngFlush);
    // Fixed settings and no time chunk: the same pixels always give the same bytes.
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
                 image.bitDepth, image.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, image.rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Makes a new empty file "<folder>/.<base>.XXXXXX" with the permissions a plain create would give.
int createTempFile(const std::string& path, std::string& tempPath, std::string& error) {
    tempPath = folderOf(path) + "/." + baseNameOf(path) + ".XXXXXX";
    std::vector<char> name(tempPath.begin(), tempPath.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        error = "cannot create a file in '" + folderOf(path) + "': " + std::strerror(errno);
        return -1;
    }
    tempPath = name.data();
    // mkstemp makes the file private (0600); the finished image should be as readable as any
    // file the user creates.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return fd;
}

void syncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        fsync(fd);  // best effort: makes the rename itself durable
        close(fd);
    }
}

}  // namespace

std::string describeWriteError(int errnum) {
    switch (errnum) {
        case ENOSPC: return "the device is full (no space left on it)";
        case EDQUOT: return "the disk quota is used up";
        default: return std::strerror(errnum);
    }
}

namespace {

std::string sizeMismatch(int width, int height, size_t bytes) {
    return "image of " + std::to_string(width) + " x " + std::to_string(height) + " does not match its " +
           std::to_string(bytes) + " bytes";
}

// The rows of width x height 8-bit RGB pixels; false (and `reason`) when the sizes disagree.
bool rgbRows(int width, int height, const std::vector<uint8_t>& rgb, PngRows& image, std::string& reason) {
    if (width <= 0 || height <= 0 || rgb.size() != static_cast<size_t>(width) * height * 3) {
        reason = sizeMismatch(width, height, rgb.size());
        return false;
    }
    image.width = width;
    image.height = height;
    image.rows.resize(static_cast<size_t>(height));
    for (int row = 0; row < height; ++row) {
        image.rows[row] = const_cast<png_bytep>(rgb.data() + static_cast<size_t>(row) * width * 3);
    }
    return true;
}

// Encodes into the stream and flushes it.
bool writeRows(FILE* file, PngRows& image, std::string& reason) {
    if (!encodePng(file, image, reason)) return false;
    // A small image may still sit in the stream's buffer: its write fails only here.
    if (std::fflush(file) != 0) {
        reason = describeWriteError(errno);
        return false;
    }
    return true;
}

// Encodes to a temporary file beside `path`, syncs and closes it, then renames it over `path`.
bool writeRowsToFile(const std::string& path, PngRows& image, std::string& error) {
    std::string tempPath;
    int fd = createTempFile(path, tempPath, error);
    if (fd < 0) return false;
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        error = "cannot write '" + tempPath + "': " + std::strerror(errno);
        close(fd);
        unlink(tempPath.c_str());
        return false;
    }

    // Encode, flush, sync, close: any failure on the way removes the temporary file.
    std::string failure;
    bool ok = writeRows(file, image, failure);
    if (ok && fsync(fileno(file)) != 0) {
        failure = describeWriteError(errno);
        ok = false;
    }
    if (std::fclose(file) != 0 && ok) {
        failure = describeWriteError(errno);
        ok = false;
    }
    if (!ok) {
        unlink(tempPath.c_str());
        error = "cannot write '" + path + "': " + failure;
        return false;
    }
    if (std::rename(tempPath.c_str(), path.c_str()) != 0) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        unlink(tempPath.c_str());
        return false;
    }
    syncFolder(folderOf(path));
    return true;
}

}  // namespace

bool writePng(FILE* file, int width, int height, const std::vector<uint8_t>& rgb, std::string& reason) {
    PngRows image;
    return rgbRows(width, height, rgb, image, reason) && writeRows(file, image, reason);
}

bool writePngFile(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
                  std::string& error) {
    PngRows image;
    return rgbRows(width, height, rgb, image, error) && writeRowsToFile(path, image, error);
}

bool writeGrey16PngFile(const std::string& path, int width, int height, const std::vector<uint16_t>& grey,
                        std::string& error) {
    if (width <= 0 || height <= 0 || grey.size() != static_cast<size_t>(width) * height) {
        error = sizeMismatch(width, height, grey.size() * 2);
        return false;
    }
    // PNG stores 16-bit samples most significant byte first, whatever the machine's order.
    std::vector<uint8_t> bytes(grey.size() * 2);
    for (size_t i = 0; i < grey.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(grey[i] >> 8);
        bytes[2 * i + 1] = static_cast<uint8_t>(grey[i] & 0xFF);
    }
    PngRows image;
    image.width = width;
    image.height = height;
    image.bitDepth = 16;
    image.colorType = PNG_COLOR_TYPE_GRAY;
    image.rows.resize(static_cast<size_t>(height));
    for (int row = 0; row < height; ++row) image.rows[row] = bytes.data() + static_cast<size_t>(row) * width * 2;
    return writeRowsToFile(path, image, error);
}

bool checkWritableFolder(const std::string& folder, std::string& error) {
    struct stat info;
    if (stat(folder.c_str(), &info) != 0) {
        error = "output folder '" + folder + "': " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = "output folder '" + folder + "' is not a folder";
        return false;
    }
    std::string probe = folder + "/.tolvanne-bench-probe.XXXXXX";
    std::vector<char> name(probe.begin(), probe.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        error = "cannot write into output folder '" + folder + "': " + std::strerror(errno);
        return false;
    }
    close(fd);
    unlink(name.data());
    return true;
}
