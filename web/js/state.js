// What the page knows: the conversations (server, channels, private), their lines, members, topic
// and read markers; and what it keeps in the browser across reloads (nick, open conversations,
// read markers). A password is kept only for the tab's life (sessionStorage), so that a reload
// logs in again without asking, and is gone when the tab is closed.

import { isoTime } from './irc.js';

const MaxLines = 1000;
const StorePrefix = 'korvchat.';

export const StatusName = '*';

function readStore(storage, key, fallback) {
    try {
        const text = storage.getItem(StorePrefix + key);
        return text === null ? fallback : JSON.parse(text);
    } catch {
        return fallback;
    }
}

function writeStore(storage, key, value) {
    try {
        if (value === null || value === undefined) storage.removeItem(StorePrefix + key);
        else storage.setItem(StorePrefix + key, JSON.stringify(value));
    } catch {
        // a full or forbidden storage only loses the convenience
    }
}

export const saved = {
    get profile() { return readStore(localStorage, 'profile', {}); },
    set profile(v) { writeStore(localStorage, 'profile', v); },
    get session() { return readStore(sessionStorage, 'session', null); },
    set session(v) { writeStore(sessionStorage, 'session', v); },
    markers(account) { return readStore(localStorage, 'read.' + account, {}); },
    saveMarkers(account, v) { writeStore(localStorage, 'read.' + account, v); },
};

export class Buffer {
    constructor(name, kind) {
        this.name = name;
        this.kind = kind; // 'status' | 'channel' | 'query'
        this.lines = [];
        this.ids = new Set();
        this.members = new Map(); // lower nick -> { nick, symbols }
        this.topic = '';
        this.joined = false;
        this.lastRead = ''; // ISO time of the last line read
        this.historyDone = false;
        this.historyLoading = false;
        this.online = null; // for private conversations: true, false or unknown
        this.version = 0; // grows when lines are added anywhere but at the end
    }

    // Adds lines keeping the order of their times; a line with a known message id is not repeated.
    add(line) {
        if (line.id) {
            if (this.ids.has(line.id)) return false;
            this.ids.add(line.id);
        }
        const last = this.lines[this.lines.length - 1];
        if (!last || last.time <= line.time) {
            this.lines.push(line);
        } else {
            let i = this.lines.length;
            while (i > 0 && this.lines[i - 1].time > line.time) i--;
            this.lines.splice(i, 0, line);
            this.version++;
        }
        if (this.lines.length > MaxLines) {
            const gone = this.lines.splice(0, this.lines.length - MaxLines);
            for (const l of gone) if (l.id) this.ids.delete(l.id);
            this.version++;
            this.historyDone = false;
        }
        return true;
    }

    oldestTime() {
        return this.lines.length ? this.lines[0].time : '';
    }

    newestTime() {
        for (let i = this.lines.length - 1; i >= 0; i--) if (this.lines[i].counts) return this.lines[i].time;
        return '';
    }

    unread() {
        let count = 0;
        let mentions = 0;
        for (let i = this.lines.length - 1; i >= 0; i--) {
            const l = this.lines[i];
            if (l.time <= this.lastRead) break;
            if (!l.counts || l.self) continue;
            count++;
            if (l.mention || this.kind === 'query') mentions++;
        }
        return { count, mentions };
    }
}

// A line: { time (ISO), id, type, nick, text, self, mention, counts }; "counts" marks what is
// said (messages, notices, actions), which makes a conversation unread.
export function makeLine(fields) {
    const line = { time: isoTime(), id: '', type: 'info', nick: '', text: '', self: false, mention: false, counts: false, ...fields };
    line.counts = ['privmsg', 'notice', 'action'].includes(line.type);
    return line;
}

export class ChatState {
    constructor() {
        this.buffers = new Map(); // lower name -> Buffer
        this.order = [];
        this.active = StatusName;
        this.nick = '';
        this.account = '';
        this.status = 'idle';
        this.statusDetail = '';
        this.network = '';
        this.users = new Map(); // lower nick -> { away }
        this.channelList = [];
        this.listLoading = false;
        this.lower = (s) => s.toLowerCase();
        this.getBuffer(StatusName, 'status');
    }

    key(name) {
        return this.lower(name);
    }

    getBuffer(name, kind) {
        const key = this.key(name);
        let b = this.buffers.get(key);
        if (!b && kind) {
            b = new Buffer(name, kind);
            this.buffers.set(key, b);
            this.order.push(key);
        }
        return b || null;
    }

    removeBuffer(name) {
        const key = this.key(name);
        if (key === StatusName) return;
        this.buffers.delete(key);
        this.order = this.order.filter((k) => k !== key);
        if (this.key(this.active) === key) this.active = StatusName;
    }

    activeBuffer() {
        return this.getBuffer(this.active) || this.getBuffer(StatusName);
    }

    // Channels first, then private conversations, each by name; the server's own first of all.
    sortedBuffers() {
        const rank = { status: 0, channel: 1, query: 2 };
        return this.order.map((k) => this.buffers.get(k)).sort((a, b) =>
            rank[a.kind] - rank[b.kind] || this.key(a.name).localeCompare(this.key(b.name)));
    }

    user(nick) {
        const key = this.key(nick);
        let u = this.users.get(key);
        if (!u) {
            u = { away: false };
            this.users.set(key, u);
        }
        return u;
    }

    // Re-keys everything after the case mapping changed (005 arrives after the first lines).
    setCaseMapping(lower) {
        this.lower = lower;
        const old = this.buffers;
        this.buffers = new Map();
        for (const b of old.values()) this.buffers.set(this.key(b.name), b);
        this.order = [...this.buffers.keys()];
    }
}
