#pragma once

#include <QObject>

namespace kv::ui {

// Which Control key is held: the left one inserts into the playlist, the
// right one adds the playing song. Qt reports only that Control is down, so
// the application's key events are watched for the key itself.
class ControlKeys : public QObject {
    Q_OBJECT
public:
    static ControlKeys& instance();

    bool leftHeld() const;
    bool rightHeld() const;
    bool anyHeld() const;
    // Tests press and release the keys.
    void set(bool left, bool right);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ControlKeys();
    bool controlDown() const;

    bool m_left = false;
    bool m_right = false;
};

} // namespace kv::ui
