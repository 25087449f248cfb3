// The page's parts: the login form, the list of conversations, the open conversation with its
// lines grouped by day, the input, the member list and the channel list. Every text from the
// network is put in as a text node through dom.js.

import { clear, el, isolated, linkified } from './dom.js';
import { dayLabel, formatFull, formatTime, t } from './i18n.js';
import { roleOf } from './irc.js';
import { StatusName } from './state.js';

const RoleOrder = ['owner', 'admin', 'op', 'halfop', 'voice', ''];
const RoleTitle = { owner: 'owners', admin: 'admins', op: 'ops', halfop: 'halfops', voice: 'voices', '': 'others' };

// A text with %1, %2 ... filled by nodes (nicks stay isolated inside the sentence).
function sentence(key, ...nodes) {
    const parts = t(key, ...nodes.map((_, i) => `\u0000${i}\u0000`)).split('\u0000');
    return parts.map((p, i) => (i % 2 === 1 ? nodes[Number(p)] : p));
}

function nickNode(nick) {
    return isolated(nick, 'nick nick-c' + (hash(nick) % 8));
}

function hash(text) {
    let h = 0;
    for (const c of text.toLowerCase()) h = (h * 31 + c.codePointAt(0)) >>> 0;
    return h;
}

export class ChatView {
    constructor(root, client, actions) {
        this.root = root;
        this.client = client;
        this.state = client.state;
        this.actions = actions; // { connect(form), sendInput(text), ... }
        this.rendered = { buffer: null, count: 0, version: -1, lastDay: '' };
        this.build();
    }

    build() {
        const a = this.actions;
        this.loginView = this.buildLogin();
        this.sidebar = el('nav', { class: 'sidebar', 'aria-label': t('menu') });
        this.buffersList = el('ul', { class: 'buffers' });
        this.notifyButton = el('button', { type: 'button', class: 'notify', on: { click: () => a.askNotifications() } });
        this.sidebar.append(
            el('div', { class: 'network' }, this.networkName = el('span', {}, ''), el('span', { class: 'me' }, this.myNick = el('bdi', { dir: 'auto' }))),
            this.buffersList,
            el('div', { class: 'side-actions' },
                el('button', { type: 'button', class: 'open-list', on: { click: () => a.openChannelList() } }, t('channelList')),
                this.notifyButton,
                el('button', { type: 'button', class: 'disconnect', on: { click: () => a.disconnect() } }, t('disconnect'))));
        this.titleNode = el('h1', { class: 'title' });
        this.topicNode = el('p', { class: 'topic', dir: 'auto' });
        this.header = el('header', { class: 'topbar' },
            el('button', { type: 'button', class: 'toggle-side', 'aria-label': t('menu'), on: { click: () => this.toggle('show-side') } }, el('span', { class: 'burger' }), this.menuBadge = el('span', { class: 'badge', hidden: true })),
            el('div', { class: 'heading' }, this.titleNode, this.topicNode),
            this.membersButton = el('button', { type: 'button', class: 'toggle-members', on: { click: () => this.toggle('show-members') } }, t('showMembers')));
        this.banner = el('div', { class: 'banner', role: 'status', hidden: true });
        this.messages = el('div', { class: 'messages', role: 'log', tabindex: '0', on: { scroll: () => this.onScroll() } });
        this.input = el('textarea', { class: 'input', id: 'input', rows: 1, autocomplete: 'off', enterkeyhint: 'send', maxlength: 4000,
            on: { keydown: (e) => this.onKey(e) } });
        this.composer = el('form', { class: 'composer', on: { submit: (e) => { e.preventDefault(); this.submitInput(); } } },
            this.input, el('button', { type: 'submit', class: 'send' }, t('send')));
        this.main = el('main', { class: 'chat' }, this.banner, this.messages, this.composer);
        this.membersPane = el('aside', { class: 'members', 'aria-label': t('members') });
        this.listDialog = this.buildChannelList();
        this.scrim = el('div', { class: 'scrim', on: { click: () => this.closePanels() } });
        this.chatView = el('div', { class: 'chatview' }, this.header, this.sidebar, this.main, this.membersPane, this.scrim, this.listDialog);
        clear(this.root);
        this.root.append(this.loginView, this.chatView);
    }

    buildLogin() {
        const f = {};
        const field = (label, input) => el('label', { class: 'field' }, el('span', {}, label), input);
        f.nick = el('input', { name: 'nick', id: 'login-nick', required: true, maxlength: 30, autocomplete: 'username', autocapitalize: 'off', spellcheck: 'false' });
        f.password = el('input', { name: 'password', id: 'login-password', type: 'password', autocomplete: 'current-password' });
        f.channels = el('input', { name: 'channels', id: 'login-channels', autocapitalize: 'off', spellcheck: 'false' });
        f.regPassword = el('input', { name: 'reg-password', id: 'register-password', type: 'password', autocomplete: 'new-password', minlength: 5 });
        f.email = el('input', { name: 'email', id: 'register-email', type: 'email', autocomplete: 'email' });
        this.loginFields = f;
        this.loginError = el('p', { class: 'login-error', role: 'alert', hidden: true });
        this.registerAnswer = el('p', { class: 'register-answer', role: 'status', hidden: true });
        const tabs = el('div', { class: 'tabs', role: 'tablist' },
            this.loginTab = el('button', { type: 'button', role: 'tab', class: 'tab', id: 'tab-login', on: { click: () => this.setMode('login') } }, t('loginTab')),
            this.registerTab = el('button', { type: 'button', role: 'tab', class: 'tab', id: 'tab-register', on: { click: () => this.setMode('register') } }, t('registerTab')));
        this.loginOnly = el('div', { class: 'login-only' }, field(t('password'), f.password));
        this.registerOnly = el('div', { class: 'register-only' }, field(t('passwordNew'), f.regPassword), field(t('email'), f.email), el('p', { class: 'hint' }, t('registerHint')));
        this.loginSubmit = el('button', { type: 'submit', class: 'primary', id: 'login-submit' }, t('connect'));
        const form = el('form', { class: 'login-form', on: { submit: (e) => { e.preventDefault(); this.actions.connect(this.loginValues()); } } },
            el('h1', {}, this.loginTitle = el('span', {}, t('title'))), tabs,
            field(t('nick'), f.nick), this.loginOnly, this.registerOnly, field(t('channelsToJoin'), f.channels),
            this.loginSubmit, this.loginError, this.registerAnswer);
        this.setMode('login');
        return el('div', { class: 'login' }, form);
    }

    setMode(mode) {
        this.mode = mode;
        this.loginTab.setAttribute('aria-selected', String(mode === 'login'));
        this.registerTab.setAttribute('aria-selected', String(mode === 'register'));
        this.loginOnly.hidden = mode !== 'login';
        this.registerOnly.hidden = mode !== 'register';
        this.loginFields.regPassword.required = mode === 'register';
        this.loginFields.email.required = mode === 'register';
        this.loginSubmit.textContent = mode === 'register' ? t('register') : t('connect');
    }

    loginValues() {
        const f = this.loginFields;
        const channels = f.channels.value.split(/[\s,]+/).filter(Boolean).map((c) => (this.client.isChannel(c) ? c : '#' + c));
        if (this.mode === 'register') {
            return { nick: f.nick.value.trim(), password: '', channels, register: { password: f.regPassword.value, email: f.email.value.trim() } };
        }
        return { nick: f.nick.value.trim(), password: f.password.value, channels };
    }

    fillLogin({ nick = '', channels = [] }) {
        this.loginFields.nick.value = nick;
        this.loginFields.channels.value = channels.join(', ');
    }

    showLoginError(text) {
        this.loginError.hidden = !text;
        this.loginError.textContent = text || '';
    }

    showRegisterAnswer(text) {
        this.registerAnswer.hidden = !text;
        this.registerAnswer.textContent = text || '';
    }

    buildChannelList() {
        this.listFilter = el('input', { type: 'search', class: 'list-filter', placeholder: t('listFilter'), 'aria-label': t('listFilter'), on: { input: () => this.renderChannelList() } });
        this.listBody = el('ul', { class: 'channel-list' });
        this.listStatus = el('p', { class: 'list-status' });
        this.newChannel = el('input', { class: 'new-channel', placeholder: '#channel', 'aria-label': '#channel', autocapitalize: 'off' });
        const dialog = el('section', { class: 'list-dialog', role: 'dialog', 'aria-label': t('listTitle'), hidden: true },
            el('header', {}, el('h2', {}, t('listTitle')), el('button', { type: 'button', class: 'close-list', on: { click: () => this.closeChannelList() } }, t('close'))),
            this.listFilter, this.listStatus, this.listBody,
            el('form', { class: 'new-channel-form', on: { submit: (e) => { e.preventDefault(); this.joinFromList(this.newChannel.value.trim()); } } },
                this.newChannel, el('button', { type: 'submit' }, t('join'))));
        return dialog;
    }

    openChannelList() {
        this.listDialog.hidden = false;
        this.listFilter.focus();
    }

    closeChannelList() {
        this.listDialog.hidden = true;
    }

    joinFromList(name) {
        if (!name) return;
        this.actions.join(this.client.isChannel(name) ? name : '#' + name);
        this.closeChannelList();
    }

    toggle(className) {
        const on = !this.chatView.classList.contains(className);
        this.closePanels();
        this.chatView.classList.toggle(className, on);
    }

    closePanels() {
        this.chatView.classList.remove('show-side', 'show-members');
    }

    showChat(on) {
        this.loginView.hidden = on;
        this.chatView.hidden = !on;
    }

    // ---- drawing -------------------------------------------------------------------------------

    render() {
        const s = this.state;
        const buffer = s.activeBuffer();
        this.networkName.textContent = s.network || t('serverName');
        this.myNick.textContent = s.nick;
        this.renderBuffers();
        this.renderHeader(buffer);
        this.renderBanner();
        this.renderMessages(buffer);
        this.renderMembers(buffer);
        this.renderNotifyButton();
        if (!this.listDialog.hidden) this.renderChannelList();
        this.input.placeholder = buffer.kind === 'status' ? '/help' : t('inputPlaceholder', buffer.name);
        const total = s.sortedBuffers().reduce((n, b) => n + (b === buffer ? 0 : b.unread().count), 0);
        document.title = (total ? `(${total}) ` : '') + (s.network || t('title'));
    }

    renderBuffers() {
        const s = this.state;
        const active = s.activeBuffer();
        let hidden = 0;
        clear(this.buffersList);
        for (const b of s.sortedBuffers()) {
            const { count, mentions } = b === active ? { count: 0, mentions: 0 } : b.unread();
            if (mentions) hidden += mentions;
            const classes = ['buffer', 'kind-' + b.kind];
            if (b === active) classes.push('active');
            if (count) classes.push('unread');
            if (mentions) classes.push('mentioned');
            if (b.kind === 'channel' && !b.joined) classes.push('parted');
            if (b.kind === 'query') classes.push(b.online === true ? 'online' : b.online === false ? 'offline' : 'unknown');
            const label = b.kind === 'status' ? (s.network || t('serverName')) : b.name;
            const badge = count ? el('span', { class: 'badge' + (mentions ? ' mention' : ''), 'aria-label': `${count} ${t('newMessages')}` }, String(count)) : null;
            const presence = b.kind === 'query' ? el('span', { class: 'presence', title: b.online ? t('online') : t('offline') }) : null;
            this.buffersList.append(el('li', {},
                el('button', { type: 'button', class: classes.join(' '), 'data-name': b.name, on: { click: () => this.actions.select(b.name) } },
                    presence, isolated(label, 'label'), badge)));
        }
        this.menuBadge.hidden = !hidden;
        this.menuBadge.textContent = hidden ? String(hidden) : '';
    }

    renderHeader(buffer) {
        clear(this.titleNode);
        if (buffer.kind === 'status') {
            this.titleNode.append(this.state.network || t('serverName'));
        } else {
            this.titleNode.append(isolated(buffer.name));
            if (buffer.kind === 'query') {
                this.titleNode.append(el('span', { class: 'state' }, buffer.online === true ? t('online') : buffer.online === false ? t('offline') : ''));
            }
        }
        clear(this.topicNode);
        if (buffer.kind === 'channel') {
            this.topicNode.append(...(buffer.topic ? linkified(buffer.topic) : [t('noTopic')]));
            this.topicNode.classList.toggle('empty', !buffer.topic);
        }
        this.membersButton.hidden = buffer.kind !== 'channel';
        this.chatView.classList.toggle('has-members', buffer.kind === 'channel');
    }

    renderBanner() {
        const s = this.state;
        const texts = {
            connecting: t('connecting'),
            waiting: t('waiting', s.statusDetail),
            closed: t('closed'),
            error: t('closed'),
        };
        const text = texts[s.status];
        clear(this.banner);
        this.banner.hidden = !text;
        if (!text) return;
        this.banner.append(el('span', {}, text));
        if (s.status === 'waiting') this.banner.append(el('button', { type: 'button', on: { click: () => this.actions.retry() } }, t('retryNow')));
    }

    renderNotifyButton() {
        const supported = 'Notification' in window;
        this.notifyButton.hidden = !supported;
        if (!supported) return;
        const p = Notification.permission;
        this.notifyButton.textContent = p === 'granted' ? t('notifyOn') : p === 'denied' ? t('notifyDenied') : t('notifyAsk');
        this.notifyButton.disabled = p !== 'default';
    }

    atBottom() {
        const m = this.messages;
        return m.scrollHeight - m.scrollTop - m.clientHeight < 40;
    }

    renderMessages(buffer) {
        const r = this.rendered;
        const m = this.messages;
        const wasAtBottom = r.buffer !== buffer || this.atBottom();
        const full = r.buffer !== buffer || r.version !== buffer.version || buffer.lines.length < r.count;
        let fromBottom = m.scrollHeight - m.scrollTop;
        if (full) {
            if (r.buffer !== buffer) {
                this.readAtOpen = buffer.lastRead;
                fromBottom = 0;
            }
            clear(m);
            r.lastDay = '';
            r.count = 0;
            r.unreadShown = false;
            m.append(this.historyNode = el('div', { class: 'history-state' }));
        }
        for (let i = r.count; i < buffer.lines.length; i++) this.appendLine(buffer.lines[i], buffer);
        // The "new" line marks where the user left off when he opened the conversation; what
        // comes in while he reads it is not new to him.
        r.unreadShown = true;
        this.historyNode.textContent = buffer.historyLoading ? t('olderLines') : buffer.historyDone && buffer.kind !== 'status' ? t('historyStart') : '';
        const grew = buffer.lines.length !== r.count || full;
        r.buffer = buffer;
        r.count = buffer.lines.length;
        r.version = buffer.version;
        if (!grew) return;
        if (wasAtBottom && fromBottom === 0) m.scrollTop = m.scrollHeight;
        else if (full) m.scrollTop = m.scrollHeight - fromBottom; // older lines came in above: keep the view
        else if (wasAtBottom) m.scrollTop = m.scrollHeight;
    }

    appendLine(line, buffer) {
        const date = new Date(line.time);
        const day = date.toDateString();
        const r = this.rendered;
        if (day !== r.lastDay) {
            r.lastDay = day;
            this.messages.append(el('div', { class: 'day', role: 'separator' }, el('span', {}, dayLabel(date))));
        }
        if (!r.unreadShown && buffer.kind !== 'status' && line.counts && !line.self && line.time > (this.readAtOpen || '')) {
            r.unreadShown = true;
            this.messages.append(el('div', { class: 'unread-line', role: 'separator' }, el('span', {}, t('newMessages'))));
        }
        const classes = ['line', 'type-' + line.type];
        if (line.self) classes.push('self');
        if (line.mention) classes.push('mention');
        const stamp = el('time', { datetime: line.time, title: formatFull(date) }, formatTime(date));
        this.messages.append(el('div', { class: classes.join(' ') }, stamp, ...this.lineBody(line)));
    }

    lineBody(line) {
        const nick = line.nick ? nickNode(line.nick) : null;
        const text = (content) => el('span', { class: 'text', dir: 'auto' }, ...content);
        switch (line.type) {
        case 'privmsg':
            return [nick, text(linkified(line.text))];
        case 'notice':
            return [nick ? el('span', { class: 'notice-from' }, '-', nick, '-') : null, text(linkified(line.text))];
        case 'action':
            return [el('span', { class: 'text', dir: 'auto' }, '* ', nick, ' ', ...linkified(line.text))];
        case 'join':
            return [text(sentence('joined', nick))];
        case 'part':
            return [text([...sentence('parted', nick), line.text ? ` (${line.text})` : ''])];
        case 'quit':
            return [text([...sentence('quit', nick), line.text ? ` (${line.text})` : ''])];
        case 'kick':
            return [text([...sentence('kicked', nickNode(line.target), nick), line.text ? ` (${line.text})` : ''])];
        case 'nick':
            return [text(sentence('nickChanged', nick, nickNode(line.target)))];
        case 'topic':
            return [text(sentence('topicChanged', nick, isolated(line.text)))];
        case 'mode':
            return [text(sentence('modeChanged', nick, isolated(line.text)))];
        default:
            return [text(linkified(line.text))];
        }
    }

    renderMembers(buffer) {
        clear(this.membersPane);
        if (buffer.kind !== 'channel') return;
        const groups = new Map(RoleOrder.map((r) => [r, []]));
        const prefix = this.client.prefix;
        for (const m of buffer.members.values()) groups.get(roleOf(prefix, m.symbols) || '').push(m);
        this.membersPane.append(el('h2', {}, `${t('members')} (${buffer.members.size})`));
        for (const role of RoleOrder) {
            const list = groups.get(role);
            if (!list.length) continue;
            list.sort((a, b) => a.nick.toLowerCase().localeCompare(b.nick.toLowerCase()));
            this.membersPane.append(el('h3', {}, `${t(RoleTitle[role])} (${list.length})`));
            this.membersPane.append(el('ul', { class: 'member-list' }, ...list.map((m) => {
                const away = this.state.user(m.nick).away;
                return el('li', {},
                    el('button', { type: 'button', class: 'member' + (away ? ' away' : '') + (role ? ' role-' + role : ''), title: away ? t('away') : '', on: { click: () => this.actions.query(m.nick) } },
                        el('span', { class: 'symbol' }, m.symbols.slice(0, 1)), nickNode(m.nick)));
            })));
        }
    }

    renderChannelList() {
        const s = this.state;
        const filter = this.listFilter.value.trim().toLowerCase();
        clear(this.listBody);
        const rows = s.channelList
            .filter((c) => !filter || c.name.toLowerCase().includes(filter) || c.topic.toLowerCase().includes(filter))
            .sort((a, b) => b.users - a.users || a.name.localeCompare(b.name))
            .slice(0, 300);
        this.listStatus.textContent = s.listLoading ? t('listLoading') : rows.length ? '' : t('listEmpty');
        for (const c of rows) {
            this.listBody.append(el('li', { class: 'channel-row' },
                el('div', { class: 'channel-info' },
                    el('span', { class: 'channel-name' }, isolated(c.name), el('span', { class: 'users' }, ` (${c.users})`)),
                    el('span', { class: 'channel-topic', dir: 'auto' }, c.topic)),
                el('button', { type: 'button', class: 'join', 'data-channel': c.name, on: { click: () => this.joinFromList(c.name) } }, t('join'))));
        }
    }

    // ---- input ---------------------------------------------------------------------------------

    onKey(e) {
        if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
            e.preventDefault();
            this.submitInput();
        } else if (e.key === 'Tab' && this.input.value) {
            e.preventDefault();
            this.completeNick();
        }
    }

    submitInput() {
        const text = this.input.value;
        if (!text.trim()) return;
        this.input.value = '';
        for (const line of text.split(/\r?\n/)) if (line.trim()) this.actions.sendInput(line);
    }

    completeNick() {
        const buffer = this.state.activeBuffer();
        const value = this.input.value;
        const m = /(\S+)$/.exec(value);
        if (!m) return;
        const start = m[1].toLowerCase();
        const found = [...buffer.members.values()].map((x) => x.nick).find((n) => n.toLowerCase().startsWith(start));
        if (found) this.input.value = value.slice(0, m.index) + found + (m.index === 0 ? ': ' : ' ');
    }

    onScroll() {
        if (this.messages.scrollTop < 80) this.actions.older();
        if (this.atBottom()) this.actions.seen();
    }

    isActiveName(name) {
        return this.state.key(this.state.active) === this.state.key(name || StatusName);
    }
}
