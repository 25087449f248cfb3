// The page starts here: it reads config.json and the link, puts the client and the view together
// and connects at once when the link asks for it or the tab was connected before a reload.

import { ChatClient } from './client.js';
import { linkParameters, loadConfig } from './config.js';
import { runInput } from './commands.js';
import { language, t } from './i18n.js';
import { StatusName, saved } from './state.js';
import { ChatView } from './view.js';

const NickPattern = /^[A-Za-z[\]\\`^{|}_][A-Za-z0-9[\]\\`^{|}_-]{0,29}$/;

async function start() {
    document.documentElement.lang = language;
    // The form is drawn at once; config.json is only needed to connect.
    const configLoaded = loadConfig();
    const link = linkParameters();
    const root = document.getElementById('app');
    let view = null;
    let drawPending = false;

    const draw = () => {
        drawPending = false;
        view.render();
        rememberSession();
        seen();
    };
    const client = new ChatClient('', {
        changed() {
            if (drawPending) return;
            drawPending = true;
            requestAnimationFrame(draw);
        },
        notify,
        registerAnswer: (text) => view.showRegisterAnswer(text),
        // A login refused: back to the form, with the reason.
        status(s, detail) {
            if (s !== 'auth-failed') return;
            saved.session = null;
            view.showChat(false);
            view.showLoginError(t('authFailed', detail));
        },
        registered(password) {
            const session = saved.session;
            if (session) saved.session = { ...session, password };
        },
    });

    // The tab remembers its connection (with the password, for the tab's life only) so that a
    // reload comes back to the same conversations.
    function rememberSession() {
        const session = saved.session;
        if (!session || client.state.status === 'closed' || client.state.status === 'auth-failed') return;
        const next = { ...session, channels: client.wantedChannels, queries: client.queries, active: client.state.active };
        if (JSON.stringify(next) !== JSON.stringify(session)) saved.session = next;
    }

    function visible() {
        return document.visibilityState === 'visible';
    }

    // The open conversation counts as read when the page is seen and scrolled to its end.
    function seen() {
        if (!visible() || view.chatView.hidden || !view.atBottom()) return;
        client.markRead(client.state.activeBuffer());
    }

    function notify(buffer, line) {
        if (visible() || !('Notification' in window) || Notification.permission !== 'granted') return;
        const title = buffer.kind === 'query' ? t('privateFrom', line.nick) : t('mentionFrom', line.nick, buffer.name);
        try {
            const note = new Notification(title, { body: line.text.slice(0, 200), tag: buffer.name, silent: false });
            note.addEventListener('click', () => {
                window.focus();
                actions.select(buffer.name);
                note.close();
            });
        } catch {
            // some browsers allow notifications only from a service worker
        }
    }

    async function connect(values) {
        const config = await configLoaded;
        client.conn.url = config.server;
        const nick = values.nick;
        if (!NickPattern.test(nick)) {
            view.showLoginError(t('badNick'));
            return;
        }
        view.showLoginError('');
        view.showRegisterAnswer('');
        saved.profile = { nick, channels: values.channels };
        saved.session = { nick, password: values.password || '', channels: values.channels, queries: values.queries || [], active: values.active || '' };
        // A newcomer who registers sees NickServ's answer first; the channels wait beside it.
        client.pendingActivate = values.register ? '' : values.active || values.channels[0] || '';
        client.connect({ ...values, realname: nick });
        view.showChat(true);
        client.changed();
    }

    const actions = {
        connect,
        disconnect() {
            saved.session = null;
            client.disconnect();
            view.showChat(false);
        },
        retry: () => client.conn.retryNow(),
        sendInput: (text) => runInput(client, text, actions),
        select(name) {
            client.state.active = client.state.getBuffer(name)?.name || StatusName;
            view.closePanels();
            client.changed();
            view.input.focus({ preventScroll: true });
        },
        join(name) {
            client.pendingActivate = name;
            if (client.state.getBuffer(name)?.joined) actions.select(name);
            else client.send('JOIN', name);
        },
        query(nick) {
            if (client.isMe(nick)) return;
            client.openQuery(nick, true);
            view.closePanels();
        },
        openChannelList() {
            view.closePanels();
            view.openChannelList();
            client.send('LIST');
            client.state.listLoading = true;
            client.changed();
        },
        older() {
            client.requestHistory(client.state.activeBuffer(), 'BEFORE');
        },
        seen,
        async askNotifications() {
            if ('Notification' in window && Notification.permission === 'default') await Notification.requestPermission();
            client.changed();
        },
    };

    view = new ChatView(root, client, actions);
    root.hidden = false;
    document.getElementById('boot')?.remove();
    document.addEventListener('visibilitychange', () => client.changed());
    window.addEventListener('online', () => client.conn.retryNow());
    // Leaving or reloading: the server frees the nick at once, for the page that comes next.
    window.addEventListener('pagehide', () => client.conn.sendRaw('QUIT'));

    const session = saved.session;
    const profile = saved.profile;
    if (session && session.nick) {
        view.fillLogin(session);
        connect({ nick: session.nick, password: session.password, channels: session.channels || [], queries: session.queries || [], active: session.active });
        return;
    }
    const channels = link.channels.length ? link.channels : profile.channels || [];
    view.fillLogin({ nick: link.nick || profile.nick || '', channels });
    view.showChat(false);
    if (link.autoconnect && link.nick) {
        connect({ nick: link.nick, password: '', channels });
        return;
    }
    (link.nick ? view.loginFields.password : view.loginFields.nick).focus();
    // Channels the community offers, when the link and the last visit name none.
    const config = await configLoaded;
    if (!channels.length && config.channels.length) view.fillLogin({ nick: view.loginFields.nick.value, channels: config.channels });
}

start();
