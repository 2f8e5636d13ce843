#pragma once

#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Mutex.h>

// Records what one logger writes while the capture lives. Attach it before the
// threads that log start and let it go after they are joined: POCO loggers read
// their channel without a lock.
class LogCapture {
public:
    struct Line {
        Poco::Message::Priority priority;
        std::string text;
    };

    explicit LogCapture(const std::string& loggerName)
        : _logger(Poco::Logger::get(loggerName)),
          _previousChannel(_logger.getChannel(), true),
          _previousLevel(_logger.getLevel()),
          _channel(new Recorder()) {
        _logger.setChannel(_channel);
        _logger.setLevel(Poco::Message::PRIO_TRACE);
    }

    ~LogCapture() {
        _logger.setChannel(_previousChannel);
        _logger.setLevel(_previousLevel);
    }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const { return _channel->lines(); }

    // How many lines of that priority and text were written.
    int count(Poco::Message::Priority priority, const std::string& text) const {
        int n = 0;
        for (const Line& line : lines()) {
            if (line.priority == priority && line.text == text) ++n;
        }
        return n;
    }

private:
    class Recorder : public Poco::Channel {
    public:
        void log(const Poco::Message& message) override {
            Poco::Mutex::ScopedLock lock(_mutex);
            _lines.push_back(Line{message.getPriority(), message.getText()});
        }
        std::vector<Line> lines() const {
            Poco::Mutex::ScopedLock lock(_mutex);
            return _lines;
        }

    private:
        mutable Poco::Mutex _mutex;
        std::vector<Line> _lines;
    };

    Poco::Logger& _logger;
    Poco::AutoPtr<Poco::Channel> _previousChannel;
    const int _previousLevel;
    Poco::AutoPtr<Recorder> _channel;
};
