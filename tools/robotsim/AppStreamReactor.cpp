/*
 * Runs one bidirectional stream between gRPC's callbacks and the simulator. Each action read is
 * handed to the simulator before the next read starts, because both use the one m_incoming buffer.
 * Events wait in a queue, since gRPC allows one outstanding write, and OnWriteDone starts the
 * next. Ending goes through FinishLocked, which lets only the first finish through; OnDone then
 * unregisters the stream and deletes it.
 */
#include "AppStreamReactor.h"

#include "RobotControlSimulator.h"

namespace RobotSim {

AppStreamReactor::AppStreamReactor(RobotControlSimulator& simulator) : m_simulator(simulator) {}

void AppStreamReactor::Start() { StartRead(&m_incoming); }

void AppStreamReactor::Push(const robotcontrolapp::Event& event) {
    bool startWrite = false;
    {
        std::scoped_lock lock(m_mutex);
        // Events pushed once the stream is ending are dropped, not kept for a later connection.
        if (m_finished || m_finishRequested) {
            return;
        }
        m_outgoing.push_back(event);
        startWrite = TakeNextWrite();
    }
    if (startWrite) {
        StartWrite(&m_writing);
    }
}

// Needs m_mutex held. The event moves into m_writing because gRPC reads it until OnWriteDone, and
// true obliges the caller to call StartWrite.
bool AppStreamReactor::TakeNextWrite() {
    if (m_writeInFlight || m_outgoing.empty()) {
        return false;
    }
    m_writing = m_outgoing.front();
    m_outgoing.pop_front();
    m_writeInFlight = true;
    return true;
}

void AppStreamReactor::End(const grpc::Status& status) {
    std::scoped_lock lock(m_mutex);
    if (m_finished) {
        return;
    }
    // A finish must not overtake the event being written.
    if (m_writeInFlight) {
        // OnWriteDone finishes with the stored status; events still queued are discarded.
        m_finishRequested = true;
        m_finishStatus = status;
        return;
    }
    FinishLocked(status);
}

void AppStreamReactor::FinishLocked(const grpc::Status& status) {
    if (!m_finished) {
        m_finished = true;
        m_outgoing.clear();
        Finish(status);
    }
}

void AppStreamReactor::OnReadDone(bool ok) {
    if (ok) {
        m_simulator.OnActionReceived(m_incoming);
        if (!ParkRead()) {
            StartRead(&m_incoming);
        }
        return;
    }
    // The app half-closed (or the call ended).
    m_simulator.OnHalfClose(this);
}

bool AppStreamReactor::ParkRead() {
    std::scoped_lock lock(m_mutex);
    // Decided under the lock, so a resume either comes first and reading goes on, or finds the
    // parked read and restarts it.
    m_readParked = m_readPaused;
    return m_readParked;
}

// Called with the simulator's lock held, which keeps the stream alive (its
// OnDone takes that lock first); the read starts under this stream's lock so
// that it cannot follow a finish.
void AppStreamReactor::SetReadingPaused(bool paused) {
    std::scoped_lock lock(m_mutex);
    m_readPaused = paused;
    if (!paused && m_readParked && !m_finished) {
        m_readParked = false;
        StartRead(&m_incoming);
    }
}

void AppStreamReactor::OnWriteDone(bool ok) {
    bool startWrite = false;
    {
        std::scoped_lock lock(m_mutex);
        m_writeInFlight = false;
        if (!ok) {
            FinishLocked(grpc::Status(grpc::StatusCode::UNAVAILABLE, "write to app failed"));
            return;
        }
        if (m_finishRequested) {
            FinishLocked(m_finishStatus);
            return;
        }
        startWrite = TakeNextWrite();
    }
    if (startWrite) {
        StartWrite(&m_writing);
    }
}

void AppStreamReactor::OnCancel() {
    std::scoped_lock lock(m_mutex);
    FinishLocked(grpc::Status::CANCELLED);
}

void AppStreamReactor::OnDone() {
    // The simulator must drop its pointer before the object goes.
    m_simulator.OnStreamDone(this);
    delete this;
}

} // namespace RobotSim
