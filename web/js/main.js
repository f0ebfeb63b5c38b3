/* The page: wires the connection, the live captures (one per connection), opened recordings and the views
 * together. It reads the host and port from the page URL (?host=…&port=…, defaults 127.0.0.1 and 17815), keeps the
 * connection's state, the age of the last "PING" and the message counters on screen, opens recordings from the
 * file picker or a file dropped on the page (loaded in slices so the page stays responsive; the latest two are kept for the comparison), and runs one
 * animation-frame loop that redraws the timeline and the frame graph when they changed and refreshes the tables at
 * a few hertz. Pause only holds the view: the live capture keeps receiving. Runs on the main thread only. */
(function (viewer) {
  'use strict';

  const DEFAULT_HOST = '127.0.0.1';
  const DEFAULT_PORT = 17815;
  const LIVE_WINDOW_US = 30e6;          // the live timeline keeps the last 30 s…
  const LIVE_MAX_SAMPLES = 2e6;         // …and at most this many samples…
  const LIVE_MAX_BYTES = 128 * 2 ** 20;  // …and trees that take about this much memory, however small each is
  const RECORDING_MAX_BYTES = 1.25e9;    // a recording of 1 GB (18 M samples) opens whole; past that the oldest go
  const RECORDING_PART_BYTES = 8 << 20;   // read from the file at a time
  const RECORDING_SLICE_BYTES = 4 << 20;  // decoded at a time…
  const RECORDING_SLICE_MS = 60;          // …for about this long between two looks at the page
  const RECORDING_SHOWN_AFTER_SLICES = 4; // the recording is on show from its first 16 MB on, while the rest loads
  const STATS_INTERVAL_MS = 250;
  const PROPERTIES_INTERVAL_MS = 100;
  const STATUS_INTERVAL_MS = 200;
  const NAME_PUMP_INTERVAL_MS = 50;

  const $ = (id) => document.getElementById(id);

  const captures = new viewer.LiveCaptures({ windowUs: LIVE_WINDOW_US, maxSamples: LIVE_MAX_SAMPLES, maxBytes: LIVE_MAX_BYTES });
  let current = captures.current;
  let paused = false;
  let loadingRecording = null;
  let recordingNumber = 0;
  let recordings = [];  // opened recordings, newest last (the latest two are kept, so that two can be compared)
  const KEPT_RECORDINGS = 2;
  const isLive = (session) => session === captures.current;

  const connection = new viewer.Connection({
    onFrame: (bytes) => captures.applyBytes(bytes),
    onStateChange: (state) => {
      const connected = state.state === 'connected';
      captures.names.setSender(connected ? (text) => connection.send(text) : null);
      if (connected) {
        // A new connection is a new capture: if the page showed the live one, it shows the new one.
        const watching = isLive(current);
        const capture = captures.connectionOpened();
        if (watching && capture !== current) setSession(capture);
      } else {
        captures.connectionClosed();
        if (state.state === 'connecting') captures.current.lastPingAt = null;  // the age shown is this connection's
      }
      updateCaptureList();
      showStatus();
    },
  });

  const timelineView = new viewer.TimelineView({
    scroller: $('timeline-scroller'), canvas: $('timeline'), spacer: $('timeline-spacer'), tooltip: $('tooltip'), threadList: $('thread-list'),
    onSelect: (selection) => {
      treeView.select(selection);
      // A selection shows its tree, unless a view that works with selections is open.
      if (selection && $('find-tab').hidden && $('flame-tab').hidden) showTab('tree-tab');
    },
    onNavigate: () => { if (isLive(current) && !paused) setPaused(true); },
  });
  const frameView = new viewer.FrameView({
    canvas: $('frame-graph'), threadSelect: $('frame-thread'), nameSelect: $('frame-name'), caption: $('frame-caption'),
    tooltip: $('tooltip'), timelineView,
  });
  const treeView = new viewer.TreeView({ body: $('tree-body'), caption: $('tree-caption') });
  const findView = new viewer.FindView({
    input: $('find-input'), names: $('find-names'), caption: $('find-caption'), summary: $('find-summary'),
    histogram: $('find-histogram'), body: $('find-body'), timelineView,
  });
  const statsView = new viewer.StatsView({
    head: $('stats-head'), body: $('stats-body'), caption: $('stats-caption'), threadSelect: $('stats-thread'),
    onFind: (name) => {
      findView.search(name);
      showTab('find-tab');
    },
  });
  const logView = new viewer.LogView({
    list: $('log-list'), search: $('log-search'), caption: $('log-caption'), consoleInput: $('console-input'),
    consoleButton: $('console-send'), consoleStatus: $('console-status'), onConsole: sendConsole,
    onLine: (time) => {
      if (isLive(current) && !paused) setPaused(true);
      timelineView.centreOn(time);
    },
  });
  const propertyView = new viewer.PropertyView({ body: $('property-body'), caption: $('property-caption') });
  const flameView = new viewer.FlameGraphView({
    canvas: $('flame-graph'), scroller: $('flame-scroller'), scope: $('flame-scope'), threadSelect: $('flame-thread'),
    reset: $('flame-reset'), caption: $('flame-caption'), callers: $('flame-callers'), callees: $('flame-callees'),
    neighboursTitle: $('flame-neighbours-title'), tooltip: $('tooltip'), timelineView,
  });
  const compareView = new viewer.CompareView({
    firstSelect: $('compare-first'), secondSelect: $('compare-second'), threadSelect: $('compare-thread'), caption: $('compare-caption'),
    histogram: $('compare-histogram'), histogramCaption: $('compare-histogram-caption'), head: $('compare-head'),
    body: $('compare-body'), sessions: () => sessionEntries(),
  });
  const plotView = new viewer.PlotView({ canvas: $('plots'), labels: $('plot-labels'), strip: $('plot-strip'), tooltip: $('tooltip'), timelineView });
  viewer.keyboard.attachKeyboard({ target: document, timelineView, frameView, onFit: () => $('fit').click() });

  function sendConsole(text) {
    if (connection.state !== 'connected') return { error: 'not connected: the command was not sent' };
    const message = viewer.protocol.consoleMessage('CONI', text);
    if (message.error) return { error: `too long: ${message.error}` };
    return connection.send(message.text) ? {} : { error: 'not connected: the command was not sent' };
  }

  function setSession(session) {
    current = session;
    session.paused = isLive(session) && paused;
    for (const view of [timelineView, frameView, treeView, statsView, findView, logView, propertyView, flameView, plotView]) view.setSession(session);
    const live = isLive(session);
    setSourceName();
    $('back-to-live').hidden = live;
    $('pause').disabled = !live;
    $('pause').textContent = paused && live ? 'Resume' : 'Pause';
    updateCaptureList();
    lastStats = 0;
    showStatus();
  }

  function setSourceName() {
    const recording = current.kind === 'recording';
    $('source-name').textContent = isLive(current) ? 'live' : recording ? `recording: ${current.title}` : `${current.title} (ended)`;
  }

  function setPaused(pause) {
    paused = pause;
    captures.current.paused = pause;
    timelineView.setFollow(!pause && isLive(current));
    $('pause').textContent = pause ? 'Resume' : 'Pause';
  }

  /* The list of captures and recordings the page holds; the chosen one is shown. */
  let captureListKey = '';
  function sessionEntries() {
    const clock = (at) => (at ? new Date(at).toLocaleTimeString() : '');
    return [
      ...captures.captures.map((capture) => [capture, isLive(capture)
        ? `${capture.title}: live` : `${capture.title}: ${clock(capture.openedAt)} to ${clock(capture.closedAt)}`]),
      ...recordings.map((recording) => [recording, `recording ${recording.number}: ${recording.title}`]),
    ];
  }
  function updateCaptureList() {
    const entries = sessionEntries();
    const key = `${captures.version}/${recordings.length}/${entries.map(([, text]) => text).join('|')}/${entries.findIndex(([s]) => s === current)}`;
    if (key === captureListKey) return;
    captureListKey = key;
    const select = $('capture-select');
    viewer.pageParts.fillOptions(select, entries.map(([, text], i) => [String(i), text]));
    select.value = String(entries.findIndex(([session]) => session === current));
    select.onchange = () => {
      const chosen = entries[Number(select.value)];
      if (chosen) setSession(chosen[0]);
    };
    $('capture-choice').hidden = entries.length < 2;
  }

  // --- address and connection ---------------------------------------------------------------------------------

  function connectTo(host, port, { remember }) {
    const address = viewer.parseAddress(host, port);
    $('address-error').textContent = address.error ?? '';
    if (address.error) return;
    if (remember) {
      const url = new URL(window.location.href);
      url.searchParams.set('host', address.host);
      url.searchParams.set('port', String(address.port));
      try { window.history.replaceState(null, '', url); } catch { /* some browsers refuse this on file: pages */ }
    }
    connection.connect(address.url);
  }

  const parameters = new URLSearchParams(window.location.search);
  $('host').value = parameters.get('host') ?? DEFAULT_HOST;
  $('port').value = parameters.get('port') ?? String(DEFAULT_PORT);
  $('address-form').addEventListener('submit', (event) => {
    event.preventDefault();
    connectTo($('host').value, $('port').value, { remember: true });
  });
  $('disconnect').addEventListener('click', () => connection.disconnect());

  function showStatus() {
    const state = $('connection-state');
    const now = Date.now();
    let text = connection.state;
    if (connection.state === 'waiting' && connection.retryAt !== null) {
      text = `reconnecting in ${Math.max(0, (connection.retryAt - now) / 1000).toFixed(1)} s`;
    } else if (connection.state === 'connecting' && now - connection.connectingSince > 3000) {
      text = 'connecting (waiting for the application: it serves one viewer at a time)';
    }
    if (state.textContent !== text) state.textContent = text;
    state.dataset.state = connection.state;
    state.title = connection.lastError ?? connection.shownUrl ?? '';
    $('connect').textContent = connection.state === 'disconnected' ? 'Connect' : 'Reconnect';
    $('disconnect').disabled = connection.state === 'disconnected';

    const ping = $('ping-age');
    const live = captures.current;
    if (live.lastPingAt === null) ping.textContent = connection.state === 'connected' ? 'no PING yet' : '';
    else {
      const age = (now - live.lastPingAt) / 1000;
      ping.textContent = `last PING ${age.toFixed(1)} s ago`;
      ping.classList.toggle('stale', connection.state === 'connected' && age > 3);
    }

    const counts = current.counts;
    const counters = $('counters');
    counters.textContent = `${counts.messages} messages · ${counts.unknown} unknown · ${counts.malformed} malformed`;
    counters.classList.toggle('error', counts.malformed > 0);
    counters.title = current.problems.map((problem) => problem.text).join('\n');
    $('timeline-caption').textContent = timelineCaption();
  }

  function timelineCaption() {
    const timeline = current.timeline;
    let text = `${timeline.treeCount} trees, ${timeline.sampleCount} samples`;
    if (timeline.droppedTrees > 0) text += ` (${timeline.droppedTrees} older trees dropped)`;
    if (isLive(current) && paused) text += ' · paused: still receiving';
    text += ` · showing ${viewer.format.duration(timelineView.viewSpan)}`;
    return text;
  }

  // --- recordings ------------------------------------------------------------------------------------------------

  async function openRecording(file) {
    const status = $('recording-status');
    status.classList.remove('error');
    const token = {};
    loadingRecording = token;
    let session = null;
    try {
      status.textContent = `reading ${file.name}…`;
      // The file is read a part at a time: a recording of a gigabyte is never held whole beside what it decodes to.
      let read = Math.min(file.size, RECORDING_PART_BYTES);
      const reader = new viewer.recording.RecordingReader(await file.slice(0, read).arrayBuffer(), { totalBytes: file.size });
      session = new viewer.Session({ kind: 'recording', title: file.name, windowUs: Infinity,
        maxSamples: Infinity, maxBytes: RECORDING_MAX_BYTES, maxLogLines: 200000 });
      session.loading = true;
      let shown = null;   // the view the page last fitted to the recording, while the user has not moved it
      let slices = 0;
      let listed = false;
      const list = () => {
        listed = true;
        session.number = ++recordingNumber;
        recordings = [...recordings.slice(1 - KEPT_RECORDINGS), session];
        setSession(session);
      };
      while (!reader.done) {
        // Decoding goes on for a while between two looks at the page: each look repaints what has grown.
        const began = performance.now();
        do {
          if (reader.needsMore) {
            const end = Math.min(file.size, read + RECORDING_PART_BYTES);
            reader.append(await file.slice(read, end).arrayBuffer());
            read = end;
          }
          for (const message of reader.readSlice(RECORDING_SLICE_BYTES)) session.apply(message);
        } while (!reader.done && slices >= RECORDING_SHOWN_AFTER_SLICES && performance.now() - began < RECORDING_SLICE_MS);
        const percent = `${Math.round(reader.progress * 100)} %`;
        status.textContent = `loading ${file.name}: ${percent}`;
        // What is loaded is shown at once and the view grows with it, unless the user moves it meanwhile.
        if (++slices === RECORDING_SHOWN_AFTER_SLICES) list();
        if (current === session) {
          if (shown === null || (timelineView.viewStart === shown.viewStart && timelineView.viewSpan === shown.viewSpan)) {
            timelineView.fit();
            shown = { viewStart: timelineView.viewStart, viewSpan: timelineView.viewSpan };
          }
          $('source-name').textContent = `recording: ${session.title} (loading: ${percent})`;
        }
        await new Promise((resolve) => setTimeout(resolve, 0));
        if (loadingRecording !== token) return;  // another file was opened meanwhile
      }
      session.loading = false;
      if (reader.error) session.problem(reader.error, Date.now());
      if (!listed) list();
      else if (current === session) {
        if (shown && timelineView.viewStart === shown.viewStart && timelineView.viewSpan === shown.viewSpan) timelineView.fit();
        setSourceName();
      }
      status.textContent = reader.error ? `${file.name}: ${reader.error}` : `${file.name}: ${session.counts.messages} messages`;
      status.classList.toggle('error', Boolean(reader.error));
    } catch (failure) {
      if (session) session.loading = false;
      status.textContent = `${file.name}: ${failure.message}`;
      status.classList.add('error');
    } finally {
      if (loadingRecording === token) loadingRecording = null;
    }
  }

  $('recording-input').addEventListener('change', (event) => {
    const file = event.target.files[0];
    if (file) openRecording(file);
    event.target.value = '';  // picking the same file again opens it again
  });
  $('back-to-live').addEventListener('click', () => setSession(captures.current));

  const overlay = $('drop-overlay');
  let dragDepth = 0;
  const carriesFiles = (event) => [...(event.dataTransfer?.types ?? [])].includes('Files');
  document.addEventListener('dragenter', (event) => {
    if (!carriesFiles(event)) return;
    dragDepth++;
    overlay.hidden = false;
  });
  document.addEventListener('dragleave', (event) => {
    if (!carriesFiles(event)) return;
    if (--dragDepth <= 0) {
      dragDepth = 0;
      overlay.hidden = true;
    }
  });
  document.addEventListener('dragover', (event) => {
    if (carriesFiles(event)) event.preventDefault();
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    dragDepth = 0;
    overlay.hidden = true;
    const file = event.dataTransfer?.files?.[0];
    if (file) openRecording(file);
  });

  // --- toolbar and tabs -----------------------------------------------------------------------------------------

  $('pause').addEventListener('click', () => setPaused(!paused));
  $('fit').addEventListener('click', () => {
    if (isLive(current) && !paused) setPaused(true);
    timelineView.fit();
  });

  function showTab(id) {
    for (const tab of document.querySelectorAll('.tab')) tab.classList.toggle('active', tab.dataset.tab === id);
    for (const page of document.querySelectorAll('.tab-page')) page.hidden = page.id !== id;
    if (id === 'stats-tab' || id === 'compare-tab') lastStats = 0;
    if (id === 'flame-tab') flameView.dirty = true;
    // The flame graph and the comparison want width: their panel takes more of the row while they are open.
    $('lower').classList.toggle('wide', id === 'flame-tab' || id === 'compare-tab');
  }
  for (const tab of document.querySelectorAll('.tab')) tab.addEventListener('click', () => showTab(tab.dataset.tab));

  // --- the loop --------------------------------------------------------------------------------------------------

  let lastStats = 0;
  let lastProperties = 0;
  let lastStatus = 0;
  let frames = 0;  // animation frames run: one more means every view has drawn what changed before it

  function frame(time) {
    timelineView.draw();
    frameView.draw(time);
    if (!$('find-tab').hidden) findView.update(time);
    if (!$('flame-tab').hidden) flameView.update(time);
    plotView.draw(time);
    treeView.update();
    logView.update();
    if (time - lastStats >= STATS_INTERVAL_MS || statsView.forceUpdate) {
      lastStats = time;
      if (!$('stats-tab').hidden) statsView.update(timelineView.viewStart, timelineView.viewStart + timelineView.viewSpan);
      if (!$('compare-tab').hidden) compareView.update(time);
    } else if (!$('stats-tab').hidden) statsView.step();
    if (time - lastProperties >= PROPERTIES_INTERVAL_MS) {
      lastProperties = time;
      propertyView.update();
    }
    if (time - lastStatus >= STATUS_INTERVAL_MS) {
      lastStatus = time;
      showStatus();
    }
    frames++;
    requestAnimationFrame(frame);
  }

  setInterval(() => captures.names.pump(), NAME_PUMP_INTERVAL_MS);
  setSession(captures.current);
  if (parameters.get('connect') !== '0') connectTo($('host').value, $('port').value, { remember: false });
  requestAnimationFrame(frame);

  // For the end-to-end tests and for curious users at the console: the page's state, read-only by convention.
  viewer.page = {
    captures, get live() { return captures.current; }, connection, get current() { return current; }, get paused() { return paused; },
    get frames() { return frames; },
    timelineView, frameView, statsView, findView, flameView, compareView, plotView, get recordings() { return recordings; }, openRecording, showTab,
  };
})(globalThis.VantrelViewer ??= {});
