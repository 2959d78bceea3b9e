// The links between parameter controllers and their listeners.
#include "product_common/qel_parameter_controller.h"

namespace qel {

// Clears the controller's link only while it still names this listener; a controller already
// holding another listener keeps it.
QelParameterListener::~QelParameterListener()
{
    if (controller && controller->listener == this)
        controller->listener = nullptr;
    controller = nullptr;
}

QelParameterControllerInterface::~QelParameterControllerInterface()
{
    if (listener && listener->controller == this)
        listener->controller = nullptr;
    listener = nullptr;
}

void QelParameterControllerInterface::attachListener(QelParameterListener* newListener) noexcept
{
    // Re-attaching the same listener keeps its link; any other previous one is unlinked.
    if (listener && listener != newListener)
        listener->controller = nullptr;
    listener = newListener;
    if (newListener) {
        // A listener taken from another controller is first removed from it.
        if (newListener->controller && newListener->controller != this)
            newListener->controller->listener = nullptr;
        newListener->controller = this;
    }
}

} // namespace qel
