#pragma once

#include <deque>
#include <mutex>

#include <grpcpp/grpcpp.h>

#include "robotcontrolapp.grpc.pb.h"

namespace RobotSim {

class RobotControlSimulator;

/// One open RecieveActions stream on the robot control's side: reads the app's
/// actions continuously and writes queued events one at a time. Deletes itself
/// when gRPC reports the call done.
class AppStreamReactor final : public grpc::ServerBidiReactor<robotcontrolapp::AppAction, robotcontrolapp::Event> {
public:
    explicit AppStreamReactor(RobotControlSimulator& simulator);

    /// Starts reading; called once the simulator has registered the stream.
    void Start();
    void Push(const robotcontrolapp::Event& event);
    /// Ends the stream once the event in flight, if any, is written.
    void End(const grpc::Status& status);
    /// Test hook: paused, the app's actions are no longer read (the one being
    /// read is still delivered), as by a robot control that stops reading.
    void SetReadingPaused(bool paused);

    void OnReadDone(bool ok) override;
    void OnWriteDone(bool ok) override;
    void OnCancel() override;
    void OnDone() override;

private:
    bool TakeNextWrite();
    bool ParkRead();
    void FinishLocked(const grpc::Status& status);

    RobotControlSimulator& m_simulator;
    robotcontrolapp::AppAction m_incoming;

    // Guards the write queue and the finish state; never held across a
    // call into the simulator.
    std::mutex m_mutex;
    std::deque<robotcontrolapp::Event> m_outgoing;
    robotcontrolapp::Event m_writing;
    bool m_writeInFlight = false;
    bool m_finished = false;
    bool m_finishRequested = false;
    grpc::Status m_finishStatus;
    bool m_readPaused = false;
    // Reading is paused and no read is outstanding.
    bool m_readParked = false;
};

} // namespace RobotSim
