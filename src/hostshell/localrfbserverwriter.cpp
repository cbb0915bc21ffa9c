#include "hostshell/localrfbserverwriter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kwelo::hostshell {

namespace {

// A slice is packed while it still sits in the cache when the socket takes
// it, and is small enough that the first bytes leave early.
constexpr qsizetype kSliceBytes = 512 * 1024;
constexpr std::uint32_t kOpaque = 0xFF000000u;

using Lanes = std::uint32_t __attribute__((vector_size(16)));
constexpr int kLanes = sizeof(Lanes) / sizeof(std::uint32_t);

// 0xffRRGGBB stored little-endian is exactly blue, green, red, 255; the
// unused byte of 32-bit RGB is forced to 255 on the way. Returns the AND of
// the source pixels, whose top byte tells whether all of them were opaque.
std::uint32_t packOpaqueRow(const std::uint32_t* __restrict source,
        char* __restrict out,
        int width) {
    std::uint32_t all = ~0u;
    int x = 0;
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        const Lanes opaque = {kOpaque, kOpaque, kOpaque, kOpaque};
        Lanes allLanes = {~0u, ~0u, ~0u, ~0u};
        for (; x + kLanes <= width; x += kLanes) {
            Lanes pixels;
            std::memcpy(&pixels, source + x, sizeof(pixels));
            allLanes &= pixels;
            pixels |= opaque;
            std::memcpy(out + qsizetype{x} * 4, &pixels, sizeof(pixels));
        }
        all = allLanes[0] & allLanes[1] & allLanes[2] & allLanes[3];
    }
    for (; x < width; ++x) {
        all &= source[x];
        const std::uint32_t pixel = qToLittleEndian<std::uint32_t>(source[x] | kOpaque);
        std::memcpy(out + qsizetype{x} * 4, &pixel, 4);
    }
    return all;
}

// True when every source pixel was opaque.
bool packOpaqueRows(const QImage& image, int first, int count, char* out) {
    const qsizetype rowBytes = qsizetype{image.width()} * 4;
    std::uint32_t all = ~0u;
    for (int y = 0; y < count; ++y) {
        all &= packOpaqueRow(reinterpret_cast<const std::uint32_t*>(image.constScanLine(first + y)),
                out + rowBytes * y,
                image.width());
    }
    return (all & kOpaque) == kOpaque;
}

// The AND of the pixels, whose top byte tells whether all were opaque.
std::uint32_t andOfPixels(const std::uint32_t* __restrict pixels, qsizetype count) {
    Lanes allLanes = {~0u, ~0u, ~0u, ~0u};
    qsizetype i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        Lanes lanes;
        std::memcpy(&lanes, pixels + i, sizeof(lanes));
        allLanes &= lanes;
    }
    std::uint32_t all = allLanes[0] & allLanes[1] & allLanes[2] & allLanes[3];
    for (; i < count; ++i) {
        all &= pixels[i];
    }
    return all;
}

bool isRgb32Layout(QImage::Format format) {
    // ARGB32 turns into 32-bit RGB by dropping its alpha, which packing
    // does anyway.
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32;
}

} // namespace

bool rowsAreWirePixels(const QImage& frame, int first, int count) {
    const QImage::Format format = frame.format();
    if (Q_BYTE_ORDER != Q_LITTLE_ENDIAN ||
            (!isRgb32Layout(format) && format != QImage::Format_ARGB32_Premultiplied) ||
            frame.bytesPerLine() != qsizetype{frame.width()} * 4) {
        return false;
    }
    // Opaque pixels of these formats lie in memory as blue, green, red,
    // 255: the wire's own bytes.
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(frame.constScanLine(first));
    return (andOfPixels(pixels, qsizetype{frame.width()} * count) & kOpaque) == kOpaque;
}

void packRawRows(const QImage& frame, int first, int count, char* out) {
    if (isRgb32Layout(frame.format())) {
        packOpaqueRows(frame, first, count, out);
        return;
    }
    // Opaque premultiplied pixels (what an OpenGL read-back gives) need no
    // division either; only a slice with translucent ones is converted.
    if (frame.format() == QImage::Format_ARGB32_Premultiplied &&
            packOpaqueRows(frame, first, count, out)) {
        return;
    }
    // Conversions to 32-bit RGB work pixel by pixel, so a slice converts to
    // exactly the rows of the whole image converted.
    QImage slice(frame.constScanLine(first),
            frame.width(),
            count,
            frame.bytesPerLine(),
            frame.format());
    slice.setColorTable(frame.colorTable());
    packOpaqueRows(slice.convertToFormat(QImage::Format_RGB32), 0, count, out);
}

std::unique_ptr<LocalRfbServerWriter> LocalRfbServerWriter::open(int fd) {
    if (fd < 0) {
        return nullptr;
    }
    int wake[2];
    if (::pipe(wake) != 0) {
        ::close(fd);
        return nullptr;
    }
    for (const int end : wake) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    return std::unique_ptr<LocalRfbServerWriter>(new LocalRfbServerWriter(fd, wake[0], wake[1]));
}

LocalRfbServerWriter::LocalRfbServerWriter(int fd, int wakeRead, int wakeWrite) :
        m_fd(fd),
        m_wakeRead(wakeRead),
        m_wakeWrite(wakeWrite),
        m_thread([this]() { run(); }) {
}

LocalRfbServerWriter::~LocalRfbServerWriter() {
    m_stop.store(true, std::memory_order_release);
    wake();
    m_thread.join();
    ::close(m_fd);
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
}

void LocalRfbServerWriter::write(QByteArray bytes) {
    enqueue(Job{std::move(bytes), QImage()});
}

void LocalRfbServerWriter::writeFrame(QByteArray header, QImage frame) {
    enqueue(Job{std::move(header), std::move(frame)});
}

void LocalRfbServerWriter::enqueue(Job job) {
    // Counted before the writer can see the job, so that the count never
    // reads zero while something is waiting.
    m_unsent.fetch_add(job.size(), std::memory_order_acq_rel);
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    wake();
}

void LocalRfbServerWriter::wake() {
    const char byte = 0;
    // A full pipe already holds a wake-up.
    (void)!::write(m_wakeWrite, &byte, 1);
}

void LocalRfbServerWriter::drainWake() {
    char bytes[64];
    while (::read(m_wakeRead, bytes, sizeof(bytes)) > 0) {
    }
}

void LocalRfbServerWriter::run() {
    Job job;
    while (nextJob(&job)) {
        m_jobLeft = job.size();
        if (sendBytes(job.bytes.constData(), job.bytes.size()) && !job.frame.isNull()) {
            sendFrame(job.frame);
        }
        // What a broken connection did not take is dropped with it.
        m_unsent.fetch_sub(m_jobLeft, std::memory_order_acq_rel);
        m_jobLeft = 0;
        job = Job();
    }
}

bool LocalRfbServerWriter::nextJob(Job* job) {
    while (!m_stop.load(std::memory_order_acquire)) {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_jobs.empty()) {
                *job = std::move(m_jobs.front());
                m_jobs.pop_front();
                return true;
            }
        }
        pollfd entry = {m_wakeRead, POLLIN, 0};
        ::poll(&entry, 1, -1);
        drainWake();
    }
    return false;
}

bool LocalRfbServerWriter::sendFrame(const QImage& frame) {
    const qsizetype rowBytes = qsizetype{frame.width()} * 4;
    if (rowBytes == 0) {
        return true;
    }
    const int rowsPerSlice = static_cast<int>(std::max<qsizetype>(1, kSliceBytes / rowBytes));
    m_slice.resize(rowBytes * std::min(rowsPerSlice, frame.height()));
    for (int first = 0; first < frame.height(); first += rowsPerSlice) {
        const int count = std::min(rowsPerSlice, frame.height() - first);
        // The check reads the slice into the cache the socket then takes
        // it from; other slices are packed into a buffer of the same size.
        const char* slice = reinterpret_cast<const char*>(frame.constScanLine(first));
        if (!rowsAreWirePixels(frame, first, count)) {
            packRawRows(frame, first, count, m_slice.data());
            slice = m_slice.constData();
        }
        if (!sendBytes(slice, rowBytes * count)) {
            return false;
        }
    }
    return true;
}

bool LocalRfbServerWriter::sendBytes(const char* data, qsizetype size) {
    qsizetype sent = 0;
    while (sent < size) {
        if (m_stop.load(std::memory_order_acquire)) {
            return false;
        }
        const ssize_t n = ::send(m_fd,
                data + sent,
                static_cast<size_t>(size - sent),
                MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
            m_jobLeft -= n;
            m_unsent.fetch_sub(n, std::memory_order_acq_rel);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitWritable()) {
                return false;
            }
            continue;
        }
        // A broken connection ends through the socket's disconnected
        // notification on the GUI thread.
        return false;
    }
    return true;
}

bool LocalRfbServerWriter::waitWritable() {
    pollfd entries[2] = {{m_fd, POLLOUT, 0}, {m_wakeRead, POLLIN, 0}};
    while (::poll(entries, 2, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    if (entries[1].revents != 0) {
        drainWake();
    }
    return !m_stop.load(std::memory_order_acquire);
}

} // namespace kwelo::hostshell
