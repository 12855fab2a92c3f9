#pragma once

#include <QMetaObject>
#include <QObject>
#include <utility>

namespace kestrova {

// Runs `change` on `context`'s thread, from any thread, without waiting. Dropped when `context`
// is destroyed before it runs, so a late result never reaches a service that has gone.
template <typename Change>
void post_to(QObject* context, Change&& change) {
    QMetaObject::invokeMethod(context, std::forward<Change>(change), Qt::QueuedConnection);
}

}  // namespace kestrova
