// The action queue: superseded images leave it, nothing else does, and what
// is taken out keeps the order in which it was queued.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ActionQueue.h"

using robotcontrolapp::AppAction;

namespace {

// "img:<element>:<n>": an image numbered n (its single byte) for an element.
AppAction Image(const std::string& element, char n) {
    // The action carries nothing but the image. The cases below rely on that: only such an action
    // may be replaced by a newer one.
    AppAction action;
    auto* change = action.add_ui_changes();
    change->set_element_name(element);
    auto* data = change->mutable_state()->mutable_image_state()->mutable_image_data();
    data->set_width(1);
    data->set_height(1);
    data->set_data(std::string(1, n));
    return action;
}

// A state that is not an image. Two equal ones in a row must both be sent, as the third case below
// checks.
AppAction Value(const std::string& element) {
    AppAction action;
    auto* change = action.add_ui_changes();
    change->set_element_name(element);
    change->mutable_state()->mutable_numberfield_state()->set_current_number(1.0);
    return action;
}

// Sets no state at all, so Describe reports only the visibility.
AppAction Visibility(const std::string& element) {
    AppAction action;
    auto* change = action.add_ui_changes();
    change->set_element_name(element);
    change->set_is_visible(true);
    return action;
}

AppAction Done(int64_t id) {
    AppAction action;
    action.add_done_functions(id);
    return action;
}

AppAction Failed(int64_t id) {
    AppAction action;
    action.add_failed_functions()->set_call_id(id);
    return action;
}

// An image that travels with something else in the same action.
AppAction ImageWithVisibility(const std::string& element, char n) {
    AppAction action = Image(element, n);
    // Index 0 is the change that Image added, so the image and the visibility share one change.
    action.mutable_ui_changes(0)->set_is_visible(true);
    return action;
}

AppAction ImageAndAnswer(const std::string& element, char n, int64_t id) {
    AppAction action = Image(element, n);
    // Here the extra part sits beside the change, in another field of the action. Dropping the
    // action would lose the answer to call id.
    action.add_done_functions(id);
    return action;
}

AppAction ImageClick(const std::string& element) {
    AppAction action;
    auto* change = action.add_ui_changes();
    change->set_element_name(element);
    // The image state is present but holds a click and no image data, so a queue that looked only
    // for an image state would wrongly take it for an image.
    change->mutable_state()->mutable_image_state()->mutable_clicked_at()->set_x(3);
    return action;
}

// Turns an action into one comparable line, such as "done:7 img:shownImage:2". Answers come first,
// then failures, then changes, whatever order they were added in, because they are separate fields
// of the message.
std::string Describe(const AppAction& action) {
    std::string word;
    for (const auto id : action.done_functions()) {
        word += "done:" + std::to_string(id) + " ";
    }
    for (const auto& failed : action.failed_functions()) {
        word += "failed:" + std::to_string(failed.call_id()) + " ";
    }
    for (const auto& change : action.ui_changes()) {
        std::string part;
        // Reading an unset state is fine in protobuf: it yields a default message, for which the
        // checks below are false.
        const auto& image = change.state().image_state();
        if (image.has_image_data()) {
            part = "img:" + change.element_name() + ":" + image.image_data().data();
        } else if (image.has_clicked_at()) {
            part = "click:" + change.element_name();
        } else if (change.has_state()) {
            part = "value:" + change.element_name();
        }
        if (change.has_is_visible()) {
            // The plus sign joins two parts of the same change, as in
            // "img:shownImage:1+visible:shownImage"; a space separates different parts of the
            // action.
            part += (part.empty() ? "" : "+") + std::string("visible:") + change.element_name();
        }
        word += part + " ";
    }
    // Drops the trailing space. An action with no parts stays an empty string.
    if (!word.empty()) {
        word.pop_back();
    }
    return word;
}

// Pops until the queue reports that it has nothing left, so the result is in sending order and the
// queue ends up empty.
std::vector<std::string> Drain(App::ActionQueue& queue) {
    std::vector<std::string> taken;
    AppAction action;
    while (queue.Pop(action)) {
        taken.push_back(Describe(action));
    }
    return taken;
}

TEST(ActionQueueTest, OnlySupersededImagesLeaveAndTheRestKeepsItsOrder) {
    struct Case {
        const char* what;
        std::vector<AppAction> queued;
        std::vector<std::string> sent;
    };
    // In the first case image 2 pushes out image 1 but does not inherit its place: it stands
    // between OffsetX and OffsetY, where it was queued. In the last case images 1 and 2 stay
    // because they carry more, and image 3 gives way to image 4 although a click was queued
    // between them.
    const std::vector<Case> cases = {
        {"the newest image of an element wins and takes the place of its queuing",
         {Image("shownImage", '1'), Value("OffsetX"), Image("shownImage", '2'), Value("OffsetY")},
         {"value:OffsetX", "img:shownImage:2", "value:OffsetY"}},
        {"elements are coalesced each on its own",
         {Image("a", '1'), Image("b", '1'), Image("a", '2'), Image("b", '2'), Image("a", '3')},
         {"img:b:2", "img:a:3"}},
        {"answers, values and visibility are never dropped",
         {Done(1), Image("shownImage", '1'), Visibility("x"), Failed(2), Value("x"), Value("x"), Done(3),
          Image("shownImage", '2')},
         {"done:1", "visible:x", "failed:2", "value:x", "value:x", "done:3", "img:shownImage:2"}},
        {"an image that carries more than itself is kept",
         {ImageWithVisibility("shownImage", '1'), ImageAndAnswer("shownImage", '2', 7), Image("shownImage", '3'),
          ImageClick("shownImage"), Image("shownImage", '4')},
         {"img:shownImage:1+visible:shownImage", "done:7 img:shownImage:2", "click:shownImage",
          "img:shownImage:4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        App::ActionQueue queue;
        for (const auto& action : c.queued) {
            queue.Push(action);
        }
        // Checked before draining, so a superseded image must no longer count in the size either.
        EXPECT_EQ(queue.size(), c.sent.size());
        EXPECT_EQ(Drain(queue), c.sent);
        EXPECT_TRUE(queue.empty());
    }
}

TEST(ActionQueueTest, AnImageTakenOutIsNoLongerReplacedAndClearForgetsEverything) {
    App::ActionQueue queue;
    queue.Push(Image("shownImage", '1'));
    AppAction taken;
    ASSERT_TRUE(queue.Pop(taken));
    EXPECT_EQ(Describe(taken), "img:shownImage:1");

    // The taken image is on its way; the next two compete for the one place.
    queue.Push(Image("shownImage", '2'));
    // Something between the two images shows which place survives: the answer comes out first, so
    // image 3 stands where it was queued itself.
    queue.Push(Done(1));
    queue.Push(Image("shownImage", '3'));
    EXPECT_EQ(Drain(queue), (std::vector<std::string>{"done:1", "img:shownImage:3"}));

    queue.Push(Image("shownImage", '4'));
    queue.Push(Done(2));
    queue.Clear();
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.Pop(taken));
    // Replacing must work afresh after Clear: image 6 pushes out image 5, and nothing of the
    // forgotten image 4 may disturb that or come back.
    queue.Push(Image("shownImage", '5'));
    queue.Push(Image("shownImage", '6'));
    EXPECT_EQ(Drain(queue), std::vector<std::string>{"img:shownImage:6"});
}

} // namespace
