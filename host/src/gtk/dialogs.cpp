/*
 * Shows GTK message dialogs and file choosers for the page's dialog commands and for pages' own
 * alert and confirm calls. Every dialog is shown without blocking, and its response handler
 * carries a heap payload that GLib deletes together with the handler. That payload holds what must
 * be answered, the command's Responder or WebKit's dialog, which is settled when the user
 * responds. Chosen paths pass through FileGrants before they are answered. A save whose completed
 * name hits an existing file asks again, and declining reopens the chooser on that name.
 * install_dialog_commands registers dialog.message, dialog.open and dialog.save on the framework
 * table.
 */
#include "gtk/dialogs.hpp"

#include "core/command_args.hpp"
#include "core/dialog_logic.hpp"
#include "gtk/app.hpp"
#include "gtk/main_loop.hpp"
#include "gtk/window.hpp"

#include <gtk/gtk.h>
#include <memory>
#include <sys/stat.h>

namespace kolvex::gtk {

namespace {

using ChooserHolder = std::shared_ptr<GObjectPtr<GtkFileChooserNative>>;

// Looked up afresh each time: the window may have closed meanwhile.
GtkWindow* parent_of(App& app, std::optional<std::string> const& label)
{
    // An absent label or a closed window gives a null parent, and the dialog then shows without
    // one.
    auto* window = label ? app.find_window(*label) : nullptr;
    return window ? window->gtk_window() : nullptr;
}

// Labels are shown as they are: an underscore is no mnemonic marker here.
std::string literal_label(std::string const& label)
{
    // Doubling each underscore makes GTK print it literally: "Save_As" becomes "Save__As", shown
    // as Save_As with no underlined A.
    std::string escaped;
    for (char c : label) {
        escaped += c;
        if (c == '_')
            escaped += '_';
    }
    return escaped;
}

// Each role maps to the response id its button returns, so role_for can map the id back; the
// trailing return only covers a value outside the enum.
int response_for(ButtonRole role)
{
    switch (role) {
    case ButtonRole::Ok:
        return GTK_RESPONSE_OK;
    case ButtonRole::Cancel:
        return GTK_RESPONSE_CANCEL;
    case ButtonRole::Yes:
        return GTK_RESPONSE_YES;
    case ButtonRole::No:
        return GTK_RESPONSE_NO;
    }
    return GTK_RESPONSE_NONE;
}

std::optional<ButtonRole> role_for(int response)
{
    switch (response) {
    case GTK_RESPONSE_OK:
        return ButtonRole::Ok;
    case GTK_RESPONSE_CANCEL:
        return ButtonRole::Cancel;
    case GTK_RESPONSE_YES:
        return ButtonRole::Yes;
    case GTK_RESPONSE_NO:
        return ButtonRole::No;
    default:
        // Escape and the window's close button.
        return std::nullopt;
    }
}

// A value outside the enum falls back to the info style.
GtkMessageType message_type_for(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Info:
        return GTK_MESSAGE_INFO;
    case MessageKind::Warning:
        return GTK_MESSAGE_WARNING;
    case MessageKind::Error:
        return GTK_MESSAGE_ERROR;
    }
    return GTK_MESSAGE_INFO;
}

// Connects a response handler whose payload is deleted with the handler.
template<typename Payload, typename Instance>
void on_response(Instance* instance, Payload* payload, void (*handler)(Instance*, gint, gpointer))
{
    // The payload is freed by GLib's destroy notify whenever this handler is disconnected, so no
    // code path frees it by hand.
    g_signal_connect_data(instance, "response", G_CALLBACK(handler), payload,
        +[](gpointer data, GClosure*) { delete static_cast<Payload*>(data); }, GConnectFlags(0));
}

// A message dialog answering into a callback with the role pressed (none
// when it was closed).
void show_message_dialog(GtkWindow* parent, GtkMessageType type, std::string const& title, std::string const& text,
    std::string const& detail, MessageButtons const& buttons, std::function<void(std::optional<ButtonRole>)> done)
{
    // GTK_BUTTONS_NONE because the buttons come from the MessageButtons set; the text goes through
    // "%s" so a % in it is never read as a format.
    auto* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        GTK_BUTTONS_NONE, "%s", text.c_str());
    if (!detail.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    for (auto const& button : buttons.buttons())
        gtk_dialog_add_button(GTK_DIALOG(dialog), literal_label(button.label).c_str(), response_for(button.role));
    // Enter activates the button of the set's default role.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), response_for(buttons.default_role()));

    struct Payload {
        std::function<void(std::optional<ButtonRole>)> done;
    };
    on_response<Payload>(GTK_DIALOG(dialog), new Payload { std::move(done) }, +[](GtkDialog* dialog, gint response, gpointer data) {
        auto& payload = *static_cast<Payload*>(data);
        // done is moved out before the destroy, which frees the payload and would take done with
        // it.
        auto done = std::move(payload.done);
        // Destroying the dialog drops this handler and its payload.
        gtk_widget_destroy(GTK_WIDGET(dialog));
        try {
            if (done)
                done(role_for(response));
        } catch (...) {
            // Exceptions never cross into GTK; the responder rejects by itself.
        }
    });
    gtk_widget_show(dialog);
}

// What a file chooser shows; kept to show it again.
struct ChooserSpec {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title;
    bool is_multiple = false;
    std::vector<FileFilter> filters;
    // Save only: the suggested name, or a path whose folder the chooser opens in.
    std::string default_path;
    // The label of the window the chooser stands over.
    std::optional<std::string> parent_label;
};

// Payload of a chooser's response handler: the responder and grants to answer with, the spec to
// show the chooser again, and holder, a reference that keeps the chooser alive until it answers.
struct ChooserRequest {
    App* app = nullptr;
    Responder responder;
    FileGrants* grants = nullptr;
    ChooserSpec spec;
    ChooserHolder holder;
};

// Declared ahead because finish_chooser calls it to reopen the chooser after a declined replace.
void show_chooser(App& app, Responder responder, ChooserSpec spec, FileGrants& grants);

// One GTK filter per FileFilter, with a case-insensitive pattern per extension; the first bad
// extension ends the loop with an error, and show_chooser then rejects without showing the
// chooser.
Result<void> add_filters(GtkFileChooser* chooser, std::vector<FileFilter> const& filters)
{
    for (auto const& filter : filters) {
        auto* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (auto const& extension : filter.extensions) {
            auto pattern = case_insensitive_pattern(extension);
            if (pattern.is_error())
                return Error { pattern.error() };
            gtk_file_filter_add_pattern(gtk_filter, pattern.value().c_str());
        }
        // The chooser takes the floating reference.
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
    return {};
}

bool path_exists(std::string const& path)
{
    struct stat status { };
    // lstat, so a dangling symbolic link still counts as an existing file.
    return ::lstat(path.c_str(), &status) == 0;
}

void answer_save(Responder responder, FileGrants& grants, std::string const& path)
{
    // The path is answered only once its grant succeeds; a failing grant rejects instead.
    if (auto granted = grants.grant_file(path); granted.is_error())
        return responder.reject(granted.error());
    responder.resolve(path);
}

void finish_chooser(GtkNativeDialog* native, gint response, gpointer data)
{
    auto& request = *static_cast<ChooserRequest*>(data);
    // The chooser is released on the next turn of the loop, outside its own
    // signal; its handler (and this payload) go with it.
    post_to_main([holder = std::move(request.holder)] { });
    // The responder is moved out, so each return below settles this one copy; a cancel or a closed
    // chooser resolves null.
    auto responder = std::move(request.responder);
    auto& grants = *request.grants;
    auto& app = *request.app;
    if (response != GTK_RESPONSE_ACCEPT) {
        responder.resolve(nullptr);
        return;
    }
    std::vector<std::string> paths;
    // The list and its strings belong to the caller: GSListPtr frees the list, and each name is
    // wrapped in GCharPtr so it is freed once copied.
    GSListPtr files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native)));
    for (GSList* item = files.get(); item; item = item->next) {
        GCharPtr name(static_cast<char*>(item->data));
        if (name)
            paths.emplace_back(name.get());
    }

    switch (request.spec.action) {
    // A folder answer needs exactly one path; any other count resolves null, as a cancel does.
    case GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER: {
        if (paths.size() != 1)
            return responder.resolve(nullptr);
        if (auto granted = grants.grant_folder(paths.front()); granted.is_error())
            return responder.reject(granted.error());
        return responder.resolve(paths.front());
    }
    case GTK_FILE_CHOOSER_ACTION_SAVE: {
        if (paths.size() != 1)
            return responder.resolve(nullptr);
        auto const& filters = request.spec.filters;
        // Only the first filter's first extension is passed on to complete a typed name; with no
        // filters the extension is empty.
        std::string const extension = filters.empty() || filters.front().extensions.empty() ? "" : filters.front().extensions.front();
        auto target = decide_save_target(paths.front(), extension, path_exists);
        if (!target.needs_replace_question)
            return answer_save(std::move(responder), grants, target.path);
        // The chooser asked about the typed name only; the completed name
        // is an existing file the user has not agreed to replace yet.
        auto question = replace_question_for(target.path);
        auto buttons = MessageButtons::create(question.replace_label, question.cancel_label, {}, {});
        // The responder moves into a shared_ptr held by the question's callback; `again` copies
        // the spec with the completed path as its default, so a decline reopens the chooser on
        // that name.
        auto shared = std::make_shared<Responder>(std::move(responder));
        // Declining goes back to the chooser, as its own question does.
        auto again = request.spec;
        again.default_path = target.path;
        show_message_dialog(parent_of(app, again.parent_label), GTK_MESSAGE_WARNING, "", question.title, question.detail,
            buttons.value(), [shared, &app, &grants, again, path = target.path](std::optional<ButtonRole> role) {
                if (role == ButtonRole::Ok)
                    answer_save(std::move(*shared), grants, path);
                else
                    show_chooser(app, std::move(*shared), again, grants);
            });
        return;
    }
    default: {
        // Open: every chosen path is granted before the list is answered, and the first failing
        // grant rejects the whole call; an empty selection resolves null.
        nlohmann::json answer = nlohmann::json::array();
        for (auto const& path : paths) {
            if (auto granted = grants.grant_file(path); granted.is_error())
                return responder.reject(granted.error());
            answer.push_back(path);
        }
        if (answer.empty())
            return responder.resolve(nullptr);
        return responder.resolve(answer);
    }
    }
}

// The "buttons" argument: labels keyed "ok", "cancel", "yes" and "no".
Result<MessageButtons> read_message_buttons(nlohmann::json const& value)
{
    if (!value.is_object())
        return Error { "expected an object of button labels" };
    // Slots follow the order of keys: {"yes":"Keep","no":"Drop"} fills slots 2 and 3 and gives
    // create({}, {}, "Keep", "Drop"); an unknown key or a non-text label rejects.
    std::optional<std::string> labels[4];
    char const* keys[4] = { "ok", "cancel", "yes", "no" };
    for (auto const& [key, label] : value.items()) {
        auto const* known = std::find_if(std::begin(keys), std::end(keys), [&](char const* k) { return key == k; });
        if (known == std::end(keys))
            return Error { "unknown button `" + key + "`" };
        if (!label.is_string())
            return Error { "button labels must be text" };
        labels[known - std::begin(keys)] = label.get<std::string>();
    }
    return MessageButtons::create(labels[0], labels[1], labels[2], labels[3]);
}

// Reads an optional argument: absent keys take the default.
template<typename T>
Result<T> optional_arg(ArgReader const& args, nlohmann::json const& raw, std::string_view key, T fallback,
    Result<T> (ArgReader::*read)(std::string_view) const)
{
    // Only an absent key takes the fallback; a present one goes through the given ArgReader method
    // and its errors.
    if (!raw.contains(key))
        return fallback;
    return (args.*read)(key);
}

// GTK's chooser moves the keyboard focus to its location entry (on "/",
// "~" or Ctrl+L) before that entry is realized, so the key's release (and a
// key typed quickly after it) reaches an unrealized widget: GTK drops it with
// a critical. Realizing the focus widget first lets the key arrive where GTK
// meant it to go.
gboolean realize_focus_first(GtkWidget* window, GdkEventKey*, gpointer)
{
    // Returns FALSE so the key event still goes on to GTK's own handlers; the realize happens only
    // when the focus widget belongs to this very window and the window itself is realized.
    auto* focus = gtk_window_get_focus(GTK_WINDOW(window));
    if (focus && !gtk_widget_get_realized(focus) && gtk_widget_get_realized(window)
        && gtk_widget_get_toplevel(focus) == window)
        gtk_widget_realize(focus);
    return FALSE;
}

// The native chooser's own dialog is not public: it is the file chooser
// window that did not exist before the chooser was made.
void guard_new_chooser_dialogs(GList* before)
{
    // Each toplevel that is a file chooser dialog and was not in `before` gets both key handlers.
    GListPtr after(gtk_window_list_toplevels());
    for (GList* item = after.get(); item; item = item->next) {
        if (!GTK_IS_FILE_CHOOSER_DIALOG(item->data) || g_list_find(before, item->data))
            continue;
        g_signal_connect(item->data, "key-press-event", G_CALLBACK(realize_focus_first), nullptr);
        g_signal_connect(item->data, "key-release-event", G_CALLBACK(realize_focus_first), nullptr);
    }
}

void show_chooser(App& app, Responder responder, ChooserSpec spec, FileGrants& grants)
{
    bool const is_save = spec.action == GTK_FILE_CHOOSER_ACTION_SAVE;
    // Listed before the chooser is made, so guard_new_chooser_dialogs can tell its dialog from
    // windows already open.
    GListPtr windows_before(gtk_window_list_toplevels());
    auto holder = std::make_shared<GObjectPtr<GtkFileChooserNative>>(
        GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(spec.title.c_str(),
            parent_of(app, spec.parent_label), spec.action, is_save ? "_Save" : "_Open", "_Cancel")));
    guard_new_chooser_dialogs(windows_before.get());
    auto* chooser = GTK_FILE_CHOOSER(holder->get());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(holder->get()), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, spec.is_multiple ? TRUE : FALSE);
    // Only local files, so each answer is a plain filesystem path that the grants can take.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (auto added = add_filters(chooser, spec.filters); added.is_error())
        return responder.reject(added.error());
    if (is_save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        // A default path of "docs/report.txt" opens the folder "docs/" with "report.txt" filled
        // in; "report.txt" alone only fills the name.
        auto const slash = spec.default_path.find_last_of('/');
        if (slash != std::string::npos) {
            gtk_file_chooser_set_current_folder(chooser, spec.default_path.substr(0, slash + 1).c_str());
            gtk_file_chooser_set_current_name(chooser, spec.default_path.substr(slash + 1).c_str());
        } else {
            gtk_file_chooser_set_current_name(chooser, spec.default_path.c_str());
        }
    }

    auto* native = GTK_NATIVE_DIALOG(holder->get());
    // The request, with its copy of holder, is freed along with the handler; the try keeps
    // exceptions from crossing the C callback.
    on_response<ChooserRequest>(native, new ChooserRequest { &app, std::move(responder), &grants, std::move(spec), holder },
        +[](GtkNativeDialog* dialog, gint response, gpointer data) {
            try {
                finish_chooser(dialog, response, data);
            } catch (...) {
                // The responder, dropped unsettled, rejects by itself.
            }
        });
    // Returns at once; the answer arrives through the response handler.
    gtk_native_dialog_show(native);
}

}

static gboolean show_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog)
{
    auto const type = webkit_script_dialog_get_dialog_type(dialog);
    // Returning FALSE leaves prompts and any other dialog type to the signal's other handlers.
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)
        return FALSE;
    auto* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // A view still waiting in its holder (a popup beyond the screen) has no
    // window to stand over.
    GtkWindow* parent = GTK_IS_WINDOW(toplevel) && gtk_widget_get_visible(toplevel)
            && gtk_window_get_window_type(GTK_WINDOW(toplevel)) == GTK_WINDOW_TOPLEVEL
        ? GTK_WINDOW(toplevel)
        : nullptr;
    // Named after the program: a board window's own title follows its page.
    char const* title = parent ? "Kolvex" : nullptr;
    // A confirm gets OK and Cancel, an alert only OK.
    auto buttons = type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? MessageButtons::create("OK", "Cancel", {}, {})
                                                        : MessageButtons::create("OK", {}, {}, {});
    // The page waits until the dialog is closed, however long that is.
    auto held = std::make_shared<WebKitScriptDialogPtr>(ref_script_dialog(dialog));
    // The held reference keeps WebKit's dialog valid until the callback closes it; a confirm
    // counts as confirmed only for OK, so Cancel, Escape or the close button all decline.
    show_message_dialog(parent, GTK_MESSAGE_INFO, title ? title : "", webkit_script_dialog_get_message(dialog), "",
        buttons.value(), [held, type](std::optional<ButtonRole> role) {
            if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                webkit_script_dialog_confirm_set_confirmed(held->get(), role == ButtonRole::Ok);
            webkit_script_dialog_close(held->get());
        });
    return TRUE;
}

void connect_script_dialogs(WebKitWebView* view)
{
    g_signal_connect(view, "script-dialog",
        G_CALLBACK(+[](WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) -> gboolean {
            try {
                return show_script_dialog(view, dialog);
            } catch (...) {
                // Only allocation can fail here, before the dialog is taken.
                return FALSE;
            }
        }),
        nullptr);
}

// All three operations run on the main thread and need no calling window; app and grants are
// captured by reference and must outlive the table.
void install_dialog_commands(App& app, FileGrants& grants)
{
    auto& table = app.framework();

    table.add("dialog.message", CommandMode::MainThread, CallingWindow::NotUsed, [&app](Invocation& invocation) {
        ArgReader const args("dialog.message", invocation.args);
        auto const& raw = invocation.args;
        auto message = args.text("message");
        if (message.is_error())
            return invocation.responder.reject(message.error());
        // Defaults: an empty title and the kind "info".
        auto title = optional_arg<std::string>(args, raw, "title", "", &ArgReader::text);
        if (title.is_error())
            return invocation.responder.reject(title.error());
        auto kind_name = optional_arg<std::string>(args, raw, "kind", "info", &ArgReader::text);
        if (kind_name.is_error())
            return invocation.responder.reject(kind_name.error());
        auto kind = message_kind_from_name(kind_name.value());
        if (kind.is_error())
            return invocation.responder.reject(args.invalid("kind", kind.error()));
        // With no "buttons" argument, create gets no labels at all.
        auto buttons = MessageButtons::create({}, {}, {}, {});
        if (raw.contains("buttons"))
            buttons = args.record<MessageButtons>("buttons", read_message_buttons);
        if (buttons.is_error())
            return invocation.responder.reject(buttons.error());

        // The set is copied into the callback, where answer maps the pressed role, or none when
        // closed, to the reply.
        auto shared = std::make_shared<Responder>(std::move(invocation.responder));
        auto const set = buttons.value();
        show_message_dialog(parent_of(app, invocation.window_label), message_type_for(kind.value()), title.value(), message.value(), "",
            set, [shared, set](std::optional<ButtonRole> role) { shared->resolve(set.answer(role)); });
    });

    table.add("dialog.open", CommandMode::MainThread, CallingWindow::NotUsed, [&app, &grants](Invocation& invocation) {
        ArgReader const args("dialog.open", invocation.args);
        auto const& raw = invocation.args;
        auto directory = optional_arg<bool>(args, raw, "directory", false, &ArgReader::boolean);
        if (directory.is_error())
            return invocation.responder.reject(directory.error());
        auto multiple = optional_arg<bool>(args, raw, "multiple", false, &ArgReader::boolean);
        if (multiple.is_error())
            return invocation.responder.reject(multiple.error());
        // The default title follows the kind of choice: "Choose a Folder" or "Open".
        auto title = optional_arg<std::string>(args, raw, "title", directory.value() ? "Choose a Folder" : "Open",
            &ArgReader::text);
        if (title.is_error())
            return invocation.responder.reject(title.error());
        Result<std::vector<FileFilter>> filters = std::vector<FileFilter> {};
        if (raw.contains("filters"))
            filters = args.record<std::vector<FileFilter>>("filters", read_file_filters);
        if (filters.is_error())
            return invocation.responder.reject(filters.error());
        // A folder choice is always one folder, whatever was asked.
        auto const action = directory.value() ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
        // Multiple selection holds only for files, and filters are dropped for a folder.
        show_chooser(app, std::move(invocation.responder),
            ChooserSpec { action, title.value(), !directory.value() && multiple.value(),
                directory.value() ? std::vector<FileFilter> {} : filters.value(), "", invocation.window_label },
            grants);
    });

    table.add("dialog.save", CommandMode::MainThread, CallingWindow::NotUsed, [&app, &grants](Invocation& invocation) {
        ArgReader const args("dialog.save", invocation.args);
        auto const& raw = invocation.args;
        auto title = optional_arg<std::string>(args, raw, "title", "Save As", &ArgReader::text);
        if (title.is_error())
            return invocation.responder.reject(title.error());
        auto default_path = optional_arg<std::string>(args, raw, "defaultPath", "", &ArgReader::text);
        if (default_path.is_error())
            return invocation.responder.reject(default_path.error());
        Result<std::vector<FileFilter>> filters = std::vector<FileFilter> {};
        if (raw.contains("filters"))
            filters = args.record<std::vector<FileFilter>>("filters", read_file_filters);
        if (filters.is_error())
            return invocation.responder.reject(filters.error());
        // A save chooser always takes one file; default_path seeds its folder and name.
        show_chooser(app, std::move(invocation.responder),
            ChooserSpec { GTK_FILE_CHOOSER_ACTION_SAVE, title.value(), false, filters.value(), default_path.value(),
                invocation.window_label },
            grants);
    });
}

}
