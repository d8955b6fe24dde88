// The page capture script: given one ID-card number it fills the query form, clicks 查询 once and
// either reads the three result pages into one capture bundle (full capture) or, in a fast check,
// only decides whether the site found data, found nobody or failed to query. It reports through
// web messages only. Its state lives in window globals "__vamorYibao<Name>", so that it survives
// repeated injections into one document and goes with the document.

var FLOW = 'v16_step_once';
var PAGE_KEYS = ['insure', 'resident_fee', 'national_insure'];
var RESULT_PAGES = {
    insure: {
        menus: ['参保信息', '人员参保信息'],
        headers: ['险种名称', '人员类型', '人员参保状态', '参保地', '参保开始时间', '暂停参保时间', '参保单位编号', '参保单位'],
        status: '人员参保状态'
    },
    resident_fee: {
        menus: ['居民缴费信息', '居民缴费'],
        headers: ['医保区划', '乡镇医保区划', '基层医保区划', '人员类别', '特殊身份', '缴费状态', '费款所属期',
                  '对应费款所属期起始', '对应费款所属期结束', '个人实缴金额', '财政补助金额', '其他金额', '缴费时间'],
        status: null
    },
    national_insure: {
        menus: ['全国参保信息', '全国参保'],
        headers: ['单位编号', '单位名称', '险种类型', '统筹区', '首次参保年月', '本次参保日期', '暂停参保日期', '人员类型', '参保状态'],
        status: '参保状态'
    }
};
// Timers the guard lets through during an audit, and timers of the full capture it drops.
var GUARD_KEEP = ['clickQuery', 'runFastResultPoll', 'doAuditAutoClick', 'pollFast', 'finishHasData', 'postEmptyNotFound',
                  'postQueryFailed', 'releaseStepLock', 'clickNotFoundConfirm', 'doAuditAutoClickRetry',
                  'clearProgClickFlag', 'pageDataFinger', 'readInputValue'];
var GUARD_DROP = ['captureAll', 'openMenu', 'query_click', 'doNormalCaptureLater', 'doQueryClickCapture'];

function st(name) { return window['__vamorYibao' + name]; }
function put(name, value) { window['__vamorYibao' + name] = value; }
function auditMode() { return !!(st('AuditOnly') || st('ForceAuditOnly')); }

function post(msg) {
    try {
        var wv = window.chrome && window.chrome.webview;
        if (wv && typeof wv.postMessage === 'function') wv.postMessage(JSON.stringify(msg));
    } catch (e) {}
}

function postStatus(fields) {
    var msg = {type: 'yibao_auto_status'};
    for (var k in fields) msg[k] = fields[k];
    post(msg);
}

function emptyPages() { return {insure: [], resident_fee: [], national_insure: []}; }

// The number in the site's ID-card field: the person a capture belongs to.
function queriedIdCard() {
    try {
        var input = findIdCardInput();
        return input ? noSpace(readInputValue(input)).toUpperCase() : '';
    } catch (e) {
        return '';
    }
}

function postBundle(fields, pages) {
    var msg = {type: 'yibao_capture_bundle'};
    for (var k in fields) msg[k] = fields[k];
    if (!msg.query_failed) msg.id_card = queriedIdCard();
    msg.pages = pages || emptyPages();
    msg.url = String(location.href || '');
    msg.ts = Date.now();
    post(msg);
}

function postFailedBundle(reason, expectId) {
    var fields = {reason: reason, not_found: false, keep_existing: false, query_failed: true};
    if (expectId !== undefined) fields.expect_id = expectId;
    postBundle(fields);
}

function releaseStepLock() {
    put('StepBusy', false);
    put('Sweeping', false);
    put('FastCheck', false);
    put('QueryClicked', false);
}

function isNormalInsureStatus(value) {
    var v = noSpace(value);
    return !!v && (v.indexOf('暂停') >= 0 || v.indexOf('正常') >= 0);
}

function installFastGuards() {
    if (st('TimeoutGuard') === 5) return;
    var nativeSetTimeout = window.setTimeout;
    put('NativeSetTimeout', nativeSetTimeout);
    window.setTimeout = function (cb) {
        if (typeof cb === 'function' && !cb.__vamorKeep &&
            (st('FastCheck') || st('AuditOnly') || st('ForceAuditOnly') || st('BlockFullCapture'))) {
            var src = '';
            try { src = Function.prototype.toString.call(cb); } catch (e) {}
            var has = function (names) { return names.some(function (n) { return src.indexOf(n) >= 0; }); };
            if (!has(GUARD_KEEP) && has(GUARD_DROP)) return 0;
        }
        return nativeSetTimeout.apply(window, arguments);
    };
    put('TimeoutGuard', 5);
}

function postQueryFailed(step, message, expectId) {
    releaseStepLock();
    postStatus({phase: 'error', step: step, message: message});
    postFailedBundle('fast_check_query_failed', expectId);
}

function postEmptyNotFound(reason) {
    reason = reason || 'not_found';
    var deferred = !!(st('AuditOnly') || st('DeferNotFoundConfirm') || st('FastCheck') || st('ForceAuditOnly') ||
                      reason.indexOf('fast_check') >= 0);
    releaseStepLock();
    if (!deferred) {
        clickNotFoundConfirm();
        vamorLater(function confirmNotFoundAgain() { clickNotFoundConfirm(); }, 200);
    }
    postBundle({reason: reason, not_found: true, defer_confirm: deferred, expect_id: st('PendingId') || '', flow: FLOW});
    postStatus({phase: 'done', tabs: 0, not_found: true, defer_confirm: deferred, flow: FLOW});
}

function finishHasData(reason, expectId, startedAt) {
    if (!st('QueryClicked')) {
        postQueryFailed('no_click', '未点击查询，已跳过误判', expectId);
        return;
    }
    if (pageSaysNotFound()) {
        postEmptyNotFound(reason);
        return;
    }
    releaseStepLock();
    postBundle({reason: 'fast_check_has_data', not_found: false, keep_existing: true, expect_id: expectId, flow: FLOW});
    postStatus({phase: 'done', step: 'has_data', tabs: 0, fast_check: true, elapsed_ms: Date.now() - startedAt, flow: FLOW});
}

function runFastResultPoll(reason, fingerBefore, expected) {
    var gen = (st('PollGen') || 0) + 1;
    put('PollGen', gen);
    var expectId = noSpace(expected || st('PendingId') || '').toUpperCase();
    var startedAt = Date.now(), tries = 0, loadingSeen = false, loadingEnded = false;
    postStatus({phase: 'waiting', step: 'wait_result', fast_check: true, expect_id: expectId});
    function pollFast() {
        if (st('PollGen') !== gen || !st('Sweeping')) return;
        tries++;
        var elapsed = Date.now() - startedAt;
        if (pageSaysNotFound()) {
            postEmptyNotFound(reason);
            return;
        }
        var loading = pageIsLoading();
        if (loading) loadingSeen = true;
        else if (loadingSeen) loadingEnded = true;
        var fingerNow = pageDataFinger();
        var changed = !!fingerBefore && !!fingerNow && fingerBefore !== fingerNow;
        var hasData = !loading && pageHasQueryData();
        if ((hasData && elapsed >= 900 && (loadingSeen || changed)) ||
            (!loading && loadingEnded && elapsed >= 900 && changed)) {
            finishHasData(reason, expectId, startedAt);
            return;
        }
        if (elapsed >= 6500) {
            if (pageSaysNotFound()) {
                postEmptyNotFound(reason);
            } else if (pageHasQueryData() && (loadingSeen || changed)) {
                finishHasData(reason, expectId, startedAt);
            } else if (pageHasQueryData()) {
                postQueryFailed('stale_page', '页面未刷新，疑似未真正查询', expectId);
            } else {
                postQueryFailed('timeout_no_data', '等待结果超时且无新数据', expectId);
            }
            return;
        }
        if (tries === 1 || tries % 6 === 0)
            postStatus({phase: 'waiting', step: 'wait_result', tries: tries, elapsed_ms: elapsed, fast_check: true,
                        expect_id: expectId});
        vamorLater(pollFast, 180);
    }
    vamorLater(pollFast, 260);
}

function doAuditAutoClick(id) {
    var want = id.toUpperCase();
    var input = findIdCardInput();
    var filled = function () { return input ? readInputValue(input).toUpperCase() : ''; };
    if (filled() !== want) {
        if (input) setInputValue(input, id);
        if (filled() !== want) {
            releaseStepLock();
            postStatus({phase: 'error', step: 'fill_mismatch', message: '身份证未写入输入框', expect_id: id,
                        filled: input ? readInputValue(input) : ''});
            postFailedBundle('fast_check_query_failed', id);
            return;
        }
    }
    var fingerBefore = pageDataFinger();
    postStatus({phase: 'click', step: 'click_query', fast_check: true, expect_id: id});
    put('ProgClick', true);
    var clicked = clickQueryHard();
    if (!clicked && input) {
        try { input.focus(); } catch (e) {}
        setInputValue(input, id);
        clicked = clickQueryHard();
    }
    vamorLater(function clearProgClickFlag() { put('ProgClick', false); }, 80);
    if (!clicked) {
        releaseStepLock();
        postStatus({phase: 'error', step: 'no_query_btn', message: '找不到或未能点击查询按钮'});
        postFailedBundle('fast_check_no_query_btn', id);
        return;
    }
    put('QueryClicked', true);
    postStatus({phase: 'waiting', step: 'clicked_wait', fast_check: true, expect_id: id});
    runFastResultPoll('fast_check_not_found', fingerBefore, id);
}

function doNormalAutoClick() {
    var clicked = clickQuery();
    if (!clicked) clicked = triggerQueryPreferEnter(findIdCardInput());
    if (!clicked) {
        releaseStepLock();
        postStatus({phase: 'error', message: '找不到或未能点击查询按钮'});
        postFailedBundle('fast_check_no_query_btn');
        return;
    }
    put('QueryClicked', true);
    postStatus({phase: 'waiting', fast_check: false});
    vamorLater(function doNormalCaptureLater() {
        put('Sweeping', false);
        captureAll('query_auto');
    }, 800);
}

function openMenu(names, cont) {
    if (!auditMode()) {
        var el = findByText(names);
        if (el) clickEl(el);
    }
    vamorLater(function openMenuDone() { cont(); }, 500);
}

function captureAll(reason) {
    if (st('BlockFullCapture') || st('FastCheck') || st('AuditOnly') || st('ForceAuditOnly') || st('DeferNotFoundConfirm')) {
        postStatus({phase: 'blocked_full_capture', reason: reason, flow: 'v14_lite_no_capture'});
        return;
    }
    if (st('Sweeping')) return;
    put('Sweeping', true);
    put('SweepSince', Date.now());
    postStatus({phase: 'waiting', reason: reason});
    var pages = emptyPages();
    var next = 0;
    function readNextPage() {
        if (next >= PAGE_KEYS.length) {
            releaseStepLock();
            postBundle({reason: reason}, pages);
            var tabs = PAGE_KEYS.filter(function (k) { return pages[k].length > 0; }).length;
            postStatus({phase: 'done', tabs: tabs});
            return;
        }
        var key = PAGE_KEYS[next++], page = RESULT_PAGES[key];
        postStatus({phase: key});
        openMenu(page.menus, function () {
            waitStable(10, function () {
                var rows = mapTable(page.headers);
                if (page.status) rows = rows.filter(function (r) { return isNormalInsureStatus(r[page.status]); });
                pages[key] = rows;
                readNextPage();
            });
        });
    }
    waitStable(16, function () {
        if (pageSaysNotFound()) {
            postEmptyNotFound(reason);
            return;
        }
        readNextPage();
    });
}

function queryAndCapture(request) {
    var req = noSpace(request);
    if (req.indexOf('DISMISS:') === 0) {
        dismissNotFound();
        return 'ok';
    }
    var fast = req.indexOf('FAST:') === 0;
    var id = fast ? req.slice(5) : req;
    if (!id) {
        postStatus({phase: 'error', message: '无身份证'});
        return 'no_id';
    }
    var now = Date.now();
    if (st('StepBusy')) {
        if (st('StepBusyAt') && now - st('StepBusyAt') < 12000) return 'busy';
        releaseStepLock();
    }
    if (st('Sweeping')) {
        if (st('SweepSince') && now - st('SweepSince') < 6000) return 'busy';
        put('Sweeping', false);
    }
    put('StepBusy', true);
    put('Sweeping', true);
    put('StepBusyAt', now);
    put('SweepSince', now);
    put('QueryClicked', false);
    if (fast) {
        put('FastCheck', true);
        put('AuditOnly', true);
        put('DeferNotFoundConfirm', true);
    }
    postStatus({phase: 'fill', step: 'fill', fast_check: fast, expect_id: id});
    var input = findIdCardInput();
    if (!input) {
        releaseStepLock();
        postStatus({phase: 'error', message: '找不到身份证号码输入框'});
        postFailedBundle('fast_check_query_failed');
        return 'no_input';
    }
    setInputValue(input, id);
    put('PendingId', id);
    if (fast) vamorLater(function doAuditAutoClickStep() { doAuditAutoClick(id); }, 650);
    else vamorLater(function doNormalAutoClickStep() { doNormalAutoClick(); }, 280);
    return 'ok';
}

function dismissNotFound() {
    clickNotFoundConfirm();
    vamorLater(function () { clickNotFoundConfirm(); }, 120);
    vamorLater(function () { clickNotFoundConfirm(); }, 320);
    return 'ok';
}

function onDocClick(ev) {
    if (st('ProgClick')) return;
    var target = ev && ev.target;
    var el = closestOf(target, 'button,.el-button,.ant-btn,a,[role=button],input') || target;
    var t = el ? textOf(el) : '';
    var isQuery = t === '查询' || t === '查 询' || (t.indexOf('查询') === 0 && t.length <= 6);
    if (auditMode() || st('FastCheck')) {
        if (!isQuery || (st('QueryClicked') && (st('Sweeping') || st('StepBusy')))) return;
        var now = Date.now();
        put('QueryClicked', true);
        put('Sweeping', true);
        put('StepBusy', true);
        put('FastCheck', true);
        put('StepBusyAt', now);
        put('SweepSince', now);
        postStatus({phase: 'waiting', step: 'manual_query', fast_check: true, manual_query: true});
        runFastResultPoll('fast_check_not_found', pageDataFinger(), st('PendingId'));
        return;
    }
    if (!isQuery) return;
    vamorLater(function doQueryClickCapture() {
        if (st('FastCheck') || auditMode()) return;
        var since = st('SweepSince');
        if (!since || Date.now() - since > 2500) put('Sweeping', false);
        captureAll('query_click');
    }, 300);
}

// Injection: every run defines the entries again; the guard and the click bridge once per document.
if (st('ForceAuditOnly')) {
    put('AuditOnly', true);
    put('DeferNotFoundConfirm', true);
}
put('BlockFullCapture', !!(st('ForceAuditOnly') || st('AuditOnly')));
installFastGuards();
put('QueryAndCapture', queryAndCapture);
put('RunAutoSweep', function (reason) { captureAll(reason || 'manual'); });
put('DismissNotFound', dismissNotFound);
put('OnDocClick', onDocClick);
if (!st('ClickBridge')) {
    try {
        document.addEventListener('click', function (ev) {
            try {
                var handler = window.__vamorYibaoOnDocClick;
                if (typeof handler === 'function') handler(ev);
            } catch (e) {}
        }, true);
        put('ClickBridge', true);
    } catch (e) {}
}
post({type: 'yibao_capture_ready', rule: FLOW});
return 'ok';
