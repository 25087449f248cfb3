// What the server's lines mean for the page: each command or numeric is one row of a table and
// one small function that changes the state. The view is told to draw again afterwards.

import { Connection } from './connection.js';
import { ctcpAction, isChannelName, isoTime, makeLower, parsePrefix, sortSymbols, splitNamesEntry, stripFormatting } from './irc.js';
import { ChatState, StatusName, makeLine, saved } from './state.js';
import { language, t } from './i18n.js';

const HistoryPage = 50;
const ServiceNicks = ['nickserv', 'chanserv', 'memoserv', 'operserv', 'statserv', 'global'];

export class ChatClient {
    // hooks: { changed(), notify(buffer, line), status(state, detail), registerAnswer(text), registered(password) }
    constructor(url, hooks) {
        this.state = new ChatState();
        this.hooks = hooks;
        this.prefix = parsePrefix('(qaohv)~&@%+');
        this.chantypes = '#&';
        this.historyLimit = 0;
        this.batches = new Map(); // ref -> { target, lines, kind }
        this.pendingMarkers = new Map();
        this.wantedChannels = [];
        this.queries = [];
        this.afterWelcome = [];
        this.registering = null;
        this.conn = new Connection(url, {
            message: (msg) => this.onMessage(msg),
            status: (s, detail) => this.onStatus(s, detail),
            registered: (nick) => this.onRegistered(nick),
        });
    }

    // options: { nick, password, realname, channels: [], register: { password, email } }
    connect(options) {
        this.options = options;
        this.wantedChannels = [...new Set(options.channels || [])];
        this.queries = [...new Set(options.queries || [])];
        this.registering = options.register || null;
        this.conn.open({ nick: options.nick, password: options.password, realname: options.realname });
    }

    disconnect() {
        this.conn.close();
    }

    send(command, ...params) {
        return this.conn.send(command, ...params);
    }

    changed() {
        this.hooks.changed();
    }

    lower(s) {
        return this.state.lower(s);
    }

    isMe(nick) {
        return !!nick && this.lower(nick) === this.lower(this.state.nick);
    }

    isChannel(name) {
        return isChannelName(name, this.chantypes);
    }

    info(text, buffer = this.state.activeBuffer(), type = 'info') {
        buffer.add(makeLine({ type, text }));
        this.changed();
    }

    // The account read markers are kept under: the nick the user logged in with.
    markerAccount() {
        return this.lower(this.state.account || this.options?.nick || 'guest');
    }

    openBuffer(name, kind) {
        const existing = this.state.getBuffer(name);
        if (existing) return existing;
        const b = this.state.getBuffer(name, kind);
        const key = this.state.key(name);
        b.lastRead = saved.markers(this.markerAccount())[key] || '';
        if (this.pendingMarkers.has(key)) this.applyMarker(b, this.pendingMarkers.get(key));
        this.pendingMarkers.delete(key);
        return b;
    }

    applyMarker(buffer, stamp) {
        if (stamp && stamp > buffer.lastRead) buffer.lastRead = stamp;
    }

    // The user has seen a conversation up to its newest line.
    markRead(buffer) {
        const newest = buffer.newestTime();
        if (!newest || newest <= buffer.lastRead) return;
        buffer.lastRead = newest;
        const markers = saved.markers(this.markerAccount());
        markers[this.state.key(buffer.name)] = newest;
        saved.saveMarkers(this.markerAccount(), markers);
        if (buffer.kind !== 'status' && this.conn.has('draft/read-marker') && this.conn.registered) {
            this.send('MARKREAD', buffer.name, 'timestamp=' + newest);
        }
        this.changed();
    }

    openQuery(nick, activate) {
        const b = this.openBuffer(nick, 'query');
        if (!this.queries.some((q) => this.lower(q) === this.lower(nick))) {
            this.queries.push(nick);
            if (this.conn.registered) {
                this.send('MONITOR', '+', nick);
                this.requestHistory(b, 'LATEST');
            }
        }
        if (activate) this.state.active = b.name;
        this.changed();
        return b;
    }

    closeBuffer(buffer) {
        if (buffer.kind === 'channel' && buffer.joined) this.send('PART', buffer.name);
        if (buffer.kind === 'query') {
            this.queries = this.queries.filter((q) => this.lower(q) !== this.lower(buffer.name));
            this.send('MONITOR', '-', buffer.name);
        }
        if (buffer.kind === 'channel') this.wantedChannels = this.wantedChannels.filter((c) => this.lower(c) !== this.lower(buffer.name));
        this.state.removeBuffer(buffer.name);
        this.changed();
    }

    requestHistory(buffer, how) {
        if (!this.conn.has('draft/chathistory') || buffer.historyLoading || buffer.kind === 'status') return false;
        if (how === 'BEFORE' && (buffer.historyDone || !buffer.lines.length)) return false;
        buffer.historyLoading = true;
        const limit = Math.min(HistoryPage, this.historyLimit || HistoryPage);
        if (how === 'LATEST') this.send('CHATHISTORY', 'LATEST', buffer.name, '*', String(limit));
        else this.send('CHATHISTORY', 'BEFORE', buffer.name, 'timestamp=' + buffer.oldestTime(), String(limit));
        buffer.historyAsked = { how, limit };
        this.changed();
        return true;
    }

    onStatus(s, detail) {
        this.state.status = s;
        this.state.statusDetail = detail ?? '';
        if (s !== 'connected') {
            for (const b of this.state.buffers.values()) {
                b.joined = false;
                b.historyLoading = false;
            }
            this.batches.clear();
        }
        if (s === 'auth-failed') this.info(t('authFailed', detail), this.state.getBuffer(StatusName), 'error');
        this.hooks.status?.(s, detail);
        this.changed();
    }

    onRegistered(nick) {
        this.state.nick = nick;
        this.state.status = 'connected';
        this.welcomed = false;
        this.changed();
    }

    // After the message of the day: the language, the channels and the watched nicks.
    afterMotd() {
        if (this.welcomed) return;
        this.welcomed = true;
        if (language === 'de') this.send('LANGUAGE', 'DE');
        // Our own nick still held by a connection that was lost a moment ago: the password
        // takes it back (NickServ closes the other one).
        const { nick: wanted, password } = this.conn.options;
        if (password && !this.isMe(wanted)) {
            this.send('NICK', wanted);
            this.send('NS', 'IDENTIFY', password);
        }
        if (this.registering) {
            this.info(t('registerSent', this.state.nick), this.state.getBuffer(StatusName));
            this.send('NS', 'REGISTER', this.registering.password, this.registering.email);
        }
        if (this.wantedChannels.length) this.send('JOIN', this.wantedChannels.join(','));
        if (this.queries.length) this.send('MONITOR', '+', this.queries.join(','));
        for (const q of this.queries) this.requestHistory(this.openBuffer(q, 'query'), 'LATEST');
        const back = this.pendingActivate && this.state.getBuffer(this.pendingActivate);
        if (back && back.kind === 'query') {
            this.state.active = back.name;
            this.pendingActivate = '';
        }
        this.changed();
    }

    onMessage(msg) {
        const handler = Handlers[msg.command];
        if (handler) handler.call(this, msg);
        else if (/^[45]\d\d$/.test(msg.command)) this.info(msg.params.slice(1).join(' '), this.state.activeBuffer(), 'error');
        this.changed();
    }

    lineFrom(msg, fields) {
        const time = msg.tags.time || isoTime();
        return makeLine({ time, id: msg.tags.msgid || '', nick: msg.nick, self: this.isMe(msg.nick), ...fields });
    }

    // Where a message belongs: its channel, the conversation with the other party, or, for the
    // server and services, the conversation the user looks at.
    messageBuffer(msg, target) {
        const bare = target.replace(new RegExp('^[' + this.prefix.symbols.replace(/[\]\\^-]/g, '\\$&') + ']+'), '');
        if (this.isChannel(bare)) return this.openBuffer(bare, 'channel');
        const other = this.isMe(msg.nick) ? target : msg.nick;
        const fromServer = !msg.source.includes('!') || !other || other === '*';
        const service = ServiceNicks.includes(this.lower(other));
        if (fromServer || ((service || msg.command === 'NOTICE') && !this.state.getBuffer(other))) {
            return this.state.activeBuffer();
        }
        return this.openQuery(other, false);
    }

    onText(msg) {
        const [target, raw = ''] = msg.params;
        if (!target) return;
        const action = msg.command === 'PRIVMSG' ? ctcpAction(raw) : null;
        if (action === null && raw.startsWith('\x01')) return; // other CTCP requests are not answered
        const text = stripFormatting(action ?? raw);
        const type = action !== null ? 'action' : msg.command.toLowerCase();
        const line = this.lineFrom(msg, { type, text });
        line.mention = !line.self && this.mentions(text);
        const batch = this.batches.get(msg.tags.batch);
        if (batch && batch.kind === 'chathistory') {
            batch.lines.push(line);
            return;
        }
        const buffer = this.messageBuffer(msg, target);
        if (!buffer.add(line)) return;
        if (line.self) this.markRead(buffer);
        if (this.registering && this.lower(msg.nick) === 'nickserv') this.hooks.registerAnswer?.(text);
        if (!line.self && (line.mention || buffer.kind === 'query')) this.hooks.notify(buffer, line);
    }

    mentions(text) {
        const nick = this.state.nick;
        if (!nick) return false;
        const escaped = nick.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
        return new RegExp('(^|[^\\w\\[\\]\\\\`^{|}-])' + escaped + '($|[^\\w\\[\\]\\\\`^{|}-])', 'i').test(text);
    }

    onJoin(msg) {
        const channel = msg.params[0];
        const b = this.openBuffer(channel, 'channel');
        if (this.isMe(msg.nick)) {
            b.joined = true;
            b.members.clear();
            if (!this.wantedChannels.some((c) => this.lower(c) === this.lower(channel))) this.wantedChannels.push(channel);
            this.requestHistory(b, 'LATEST');
            this.send('WHO', channel);
            if (this.pendingActivate && this.lower(this.pendingActivate) === this.lower(channel)) {
                this.state.active = b.name;
                this.pendingActivate = '';
            }
        }
        b.members.set(this.lower(msg.nick), { nick: msg.nick, symbols: '' });
        if (msg.params[2] !== undefined) this.state.user(msg.nick).account = msg.params[1];
        this.state.user(msg.nick).away = false;
        b.add(this.lineFrom(msg, { type: 'join' }));
    }

    onPart(msg) {
        const b = this.state.getBuffer(msg.params[0]);
        if (!b) return;
        b.members.delete(this.lower(msg.nick));
        b.add(this.lineFrom(msg, { type: 'part', text: msg.params[1] || '' }));
        if (this.isMe(msg.nick)) {
            b.joined = false;
            this.state.removeBuffer(b.name);
            this.wantedChannels = this.wantedChannels.filter((c) => this.lower(c) !== this.lower(b.name));
        }
    }

    onKick(msg) {
        const [channel, nick, reason = ''] = msg.params;
        const b = this.state.getBuffer(channel);
        if (!b) return;
        b.members.delete(this.lower(nick));
        b.add(this.lineFrom(msg, { type: 'kick', text: reason, target: nick }));
        if (this.isMe(nick)) b.joined = false;
    }

    onQuit(msg) {
        for (const b of this.state.buffers.values()) {
            if (b.members.delete(this.lower(msg.nick))) b.add(this.lineFrom(msg, { type: 'quit', text: msg.params[0] || '' }));
        }
    }

    onNick(msg) {
        const next = msg.params[0];
        const before = this.lower(msg.nick);
        if (this.isMe(msg.nick)) this.state.nick = next;
        for (const b of this.state.buffers.values()) {
            const m = b.members.get(before);
            if (!m) continue;
            b.members.delete(before);
            b.members.set(this.lower(next), { ...m, nick: next });
            b.add(this.lineFrom(msg, { type: 'nick', target: next }));
        }
        const user = this.state.users.get(before);
        if (user) this.state.users.set(this.lower(next), user);
    }

    onMode(msg) {
        const [target, modes = '', ...args] = msg.params;
        if (!this.isChannel(target)) return;
        const b = this.state.getBuffer(target);
        if (!b) return;
        let adding = true;
        for (const c of modes) {
            if (c === '+' || c === '-') {
                adding = c === '+';
                continue;
            }
            const i = this.prefix.modes.indexOf(c);
            if (i >= 0) {
                const m = b.members.get(this.lower(args.shift() || ''));
                if (!m) continue;
                const symbol = this.prefix.symbols[i];
                m.symbols = adding ? sortSymbols(m.symbols + symbol, this.prefix) : m.symbols.replace(symbol, '');
            } else if ('bkeIlj'.includes(c) && (adding || c !== 'l')) {
                args.shift(); // a mode with a parameter that is not about a member
            }
        }
        b.add(this.lineFrom(msg, { type: 'mode', text: msg.params.slice(1).join(' ') }));
    }

    onTopic(msg) {
        const b = this.state.getBuffer(msg.params[0]);
        if (!b) return;
        b.topic = stripFormatting(msg.params[1] || '');
        b.add(this.lineFrom(msg, { type: 'topic', text: b.topic }));
    }

    onNames(msg) {
        const b = this.state.getBuffer(msg.params[2]);
        if (!b) return;
        for (const entry of (msg.params[3] || '').split(' ')) {
            if (!entry) continue;
            const { symbols, nick } = splitNamesEntry(entry, this.prefix);
            b.members.set(this.lower(nick), { nick, symbols: sortSymbols(symbols, this.prefix) });
        }
    }

    onWho(msg) {
        const nick = msg.params[5];
        const flags = msg.params[6] || '';
        if (nick) this.state.user(nick).away = flags.includes('G');
    }

    onAway(msg) {
        this.state.user(msg.nick).away = msg.params.length > 0 && msg.params[0] !== '';
    }

    onISupport(msg) {
        for (const token of msg.params.slice(1, -1)) {
            const [name, value = ''] = token.split('=');
            if (name === 'PREFIX') this.prefix = parsePrefix(value);
            else if (name === 'CHANTYPES') this.chantypes = value;
            else if (name === 'NETWORK') this.state.network = value;
            else if (name === 'CHATHISTORY') this.historyLimit = Number(value) || 0;
            else if (name === 'CASEMAPPING') this.state.setCaseMapping(makeLower(value));
        }
    }

    onBatch(msg) {
        const ref = msg.params[0] || '';
        if (ref.startsWith('+')) {
            this.batches.set(ref.slice(1), { kind: msg.params[1], target: msg.params[2] || '', lines: [] });
            return;
        }
        const batch = this.batches.get(ref.slice(1));
        this.batches.delete(ref.slice(1));
        if (!batch || batch.kind !== 'chathistory') return;
        const b = this.state.getBuffer(batch.target) || (this.isChannel(batch.target) ? null : this.openBuffer(batch.target, 'query'));
        if (!b) return;
        b.historyLoading = false;
        for (const line of batch.lines) b.add(line);
        const asked = b.historyAsked;
        if (asked && batch.lines.length < asked.limit) b.historyDone = true;
        b.historyAsked = null;
    }

    // A history request the server refused must not leave "loading" standing.
    onFail(msg) {
        const [command, , context = ''] = msg.params;
        if (command === 'CHATHISTORY') {
            const b = this.state.getBuffer(context);
            if (b) {
                b.historyLoading = false;
                b.historyDone = true;
            }
            return;
        }
        this.info(msg.params[msg.params.length - 1] || '', this.state.activeBuffer(), msg.command === 'FAIL' ? 'error' : 'info');
    }

    // The user's own account: after a registration it tells that NickServ took the password, which
    // the page then uses to log in again after a lost connection.
    onAccount(msg) {
        if (!this.isMe(msg.nick)) return;
        const account = msg.params[0] === '*' ? '' : msg.params[0] || '';
        this.state.account = account;
        if (account && this.registering) {
            this.hooks.registered?.(this.registering.password);
            this.conn.options.password = this.registering.password;
            this.registering = null;
        }
    }

    onMarkRead(msg) {
        const [target, value = ''] = msg.params;
        if (!target || !value.startsWith('timestamp=')) return;
        const stamp = value.slice('timestamp='.length);
        const b = this.state.getBuffer(target);
        if (b) this.applyMarker(b, stamp);
        else this.pendingMarkers.set(this.state.key(target), stamp);
    }

    onMonitor(msg, online) {
        for (const entry of (msg.params[1] || '').split(',')) {
            const nick = entry.split('!')[0];
            const b = nick && this.state.getBuffer(nick);
            if (b && b.kind === 'query') b.online = online;
        }
    }

    onList(msg) {
        if (msg.command === '321') {
            this.state.channelList = [];
            this.state.listLoading = true;
        } else if (msg.command === '322') {
            if (this.state.channelList.length < 2000) {
                this.state.channelList.push({ name: msg.params[1], users: Number(msg.params[2]) || 0, topic: stripFormatting(msg.params[3] || '') });
            }
        } else {
            this.state.listLoading = false;
        }
    }
}

const Handlers = {
    PRIVMSG(m) { this.onText(m); },
    NOTICE(m) { this.onText(m); },
    JOIN(m) { this.onJoin(m); },
    PART(m) { this.onPart(m); },
    KICK(m) { this.onKick(m); },
    QUIT(m) { this.onQuit(m); },
    NICK(m) { this.onNick(m); },
    MODE(m) { this.onMode(m); },
    TOPIC(m) { this.onTopic(m); },
    AWAY(m) { this.onAway(m); },
    BATCH(m) { this.onBatch(m); },
    MARKREAD(m) { this.onMarkRead(m); },
    FAIL(m) { this.onFail(m); },
    WARN(m) { this.onFail(m); },
    NOTE(m) { this.onFail(m); },
    ERROR(m) { this.info(m.params[0] || '', this.state.getBuffer(StatusName), 'error'); },
    '001'(m) { this.info(m.params[1] || '', this.state.getBuffer(StatusName)); },
    '005'(m) { this.onISupport(m); },
    '332'(m) { const b = this.state.getBuffer(m.params[1]); if (b) b.topic = stripFormatting(m.params[2] || ''); },
    '331'(m) { const b = this.state.getBuffer(m.params[1]); if (b) b.topic = ''; },
    '353'(m) { this.onNames(m); },
    '352'(m) { this.onWho(m); },
    '301'(m) { const b = this.state.getBuffer(m.params[1]); if (b) this.info(t('isAway', m.params[1], m.params[2] || ''), b); },
    '305'() { this.state.away = false; this.info(t('youBack')); },
    '306'() { this.state.away = true; this.info(t('youAway')); },
    '321'(m) { this.onList(m); },
    '322'(m) { this.onList(m); },
    '323'(m) { this.onList(m); },
    '372'(m) { this.info(m.params[1] || '', this.state.getBuffer(StatusName)); },
    '376'() { this.afterMotd(); },
    '422'() { this.afterMotd(); },
    '730'(m) { this.onMonitor(m, true); },
    '731'(m) { this.onMonitor(m, false); },
    '900'(m) { this.state.account = m.params[2] || ''; },
    ACCOUNT(m) { this.onAccount(m); },
    '433'(m) { if (this.conn.registered) this.info(t('nickInUse') + ': ' + (m.params[1] || '')); },
};
