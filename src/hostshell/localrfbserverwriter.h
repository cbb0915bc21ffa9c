#pragma once

#include <QByteArray>
#include <QImage>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace kwelo::hostshell {

// Packs rows first to first + count - 1 of the frame into the wire's pixels:
// blue, green, red, 255, rows without gaps, as the frame converted to 32-bit
// RGB. Frames in the 32-bit RGB layouts, and opaque premultiplied ones, are
// packed straight from their rows; other formats are converted first, only
// the rows asked for.
void packRawRows(const QImage& frame, int first, int count, char* out);
// The rows lie in memory exactly as packRawRows() would pack them, so they
// can be sent as they are.
bool rowsAreWirePixels(const QImage& frame, int first, int count);

// Sends everything a display connection writes, in order, from a thread of
// its own: byte messages as given, and frames packed a slice of rows at a
// time, each slice pushed into the socket as soon as it is packed. The GUI
// thread only queues (a frame is shared, not copied) and reads the count of
// unsent bytes.
class LocalRfbServerWriter {
  public:
    // Takes over the descriptor (a duplicate of the client socket's); null
    // when no thread could be set up.
    static std::unique_ptr<LocalRfbServerWriter> open(int fd);
    // Stops at once, leaving whatever is unsent; closes the descriptor.
    ~LocalRfbServerWriter();
    LocalRfbServerWriter(const LocalRfbServerWriter&) = delete;
    LocalRfbServerWriter& operator=(const LocalRfbServerWriter&) = delete;

    void write(QByteArray bytes);
    // The header, then the frame's pixels as packRawRows() makes them.
    void writeFrame(QByteArray header, QImage frame);
    // Queued bytes not yet taken by the socket; those of a broken
    // connection count as gone.
    qsizetype unsentBytes() const {
        return m_unsent.load(std::memory_order_acquire);
    }

  private:
    struct Job {
        QByteArray bytes;
        QImage frame; // null for a plain message
        // The bytes it puts on the wire.
        qsizetype size() const {
            return bytes.size() + qsizetype{frame.width()} * frame.height() * 4;
        }
    };

    LocalRfbServerWriter(int fd, int wakeRead, int wakeWrite);
    void enqueue(Job job);
    void wake();
    void drainWake();
    void run();
    // The next job, waiting for one; false when stopping.
    bool nextJob(Job* job);
    // False when the connection broke or the writer stops.
    bool sendFrame(const QImage& frame);
    bool sendBytes(const char* data, qsizetype size);
    bool waitWritable();

    const int m_fd;
    const int m_wakeRead;
    const int m_wakeWrite;
    std::atomic<qsizetype> m_unsent{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::deque<Job> m_jobs; // guarded by m_mutex
    // Used by the writer thread only: the slice being sent, and the bytes of
    // the current job not sent yet.
    QByteArray m_slice;
    qsizetype m_jobLeft = 0;
    std::thread m_thread;
};

} // namespace kwelo::hostshell
