// Reading and operating the query site's pages from inside the document: finding elements by
// their visible text, clicking and filling like a user, telling loading, data and "not found"
// apart, and turning result tables into rows keyed by wanted column headers.
// Included by both page scripts; VAMOR_CAPTURE_SCRIPT (defined before this text) is true in the
// capture script, which reads the ".cell" element of a cell, reads same-origin frames too and
// reads nothing while its full capture is blocked.

var TEXT_SELECTORS = ['.el-tabs__item', '.el-menu-item', '.el-radio-button', '.el-radio-button__inner',
    '.ant-tabs-tab', '.ivu-tabs-tab', '[role=tab]', '.van-tab', 'button', 'a', 'span', 'div', 'li', 'label'];
var ID_NAME_PATTERNS = ['身份证号码', '证件号码', '身份证号', 'idcard', 'id_card', 'certno', 'psncertno'];
var LOADING_SELECTOR = '.el-loading-mask, .el-loading-spinner, .ant-spin-spinning, .ant-spin-nested-loading .ant-spin, ' +
    '.ivu-spin, .ivu-spin-fix, .van-loading';
var RESULT_ROW_SELECTOR = '.el-table__body-wrapper tbody tr, .el-table__body tr, .ant-table-tbody tr';
var NOT_FOUND_TEXT = '未查询到人员信息';

function noSpace(s) { return String(s == null ? '' : s).replace(/\s+/g, ''); }

function textOf(el) {
    try {
        var t = el.innerText;
        if (!t) t = el.textContent || '';
        return String(t).replace(/\s+/g, ' ').trim();
    } catch (e) {
        return '';
    }
}

function visible(el) {
    try {
        return !!el && (!!el.offsetParent || el.getClientRects().length > 0);
    } catch (e) {
        return false;
    }
}

function queryAll(selector, root) {
    try {
        return Array.prototype.slice.call((root || document).querySelectorAll(selector));
    } catch (e) {
        return [];
    }
}

function closestOf(el, selector) {
    try {
        return el && el.closest ? el.closest(selector) : null;
    } catch (e) {
        return null;
    }
}

function findByText(names, selectors) {
    if (!Array.isArray(names)) names = [names];
    selectors = selectors || TEXT_SELECTORS;
    var best = null, bestSurplus = Infinity;
    for (var s = 0; s < selectors.length; s++) {
        var list = queryAll(selectors[s]);
        for (var i = 0; i < list.length; i++) {
            var el = list[i];
            if (!visible(el)) continue;
            var t = textOf(el);
            if (!t || t.length > 40) continue;
            for (var n = 0; n < names.length; n++) {
                var name = names[n];
                if (!name) continue;
                if (t === name) return el;
                if (t.indexOf(name) >= 0 && t.length - name.length < bestSurplus) {
                    bestSurplus = t.length - name.length;
                    best = el;
                }
            }
        }
    }
    return best;
}

function clickEl(el) {
    if (!el) return false;
    try { el.scrollIntoView({block: 'center', inline: 'center'}); } catch (e) {}
    var x = 1, y = 1;
    try {
        var r = el.getBoundingClientRect();
        x = Math.max(1, Math.floor(r.left + r.width / 2));
        y = Math.max(1, Math.floor(r.top + r.height / 2));
    } catch (e) {}
    ['pointerdown', 'mousedown', 'mouseup', 'click'].forEach(function (type) {
        try {
            var init = {bubbles: true, cancelable: true, button: 0, clientX: x, clientY: y, view: window};
            var ev = type === 'pointerdown' && typeof PointerEvent === 'function' ? new PointerEvent(type, init)
                                                                                  : new MouseEvent(type, init);
            el.dispatchEvent(ev);
        } catch (e) {}
    });
    try {
        el.click();
        return true;
    } catch (e) {
        return false;
    }
}

function setInputValue(input, value) {
    try { input.focus(); } catch (e) {}
    try { input.select(); } catch (e) {}
    var set = false;
    try {
        // The type's own setter, so that frameworks which watch it notice the change.
        var proto = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
        var desc = Object.getOwnPropertyDescriptor(proto, 'value');
        if (desc && desc.set) {
            desc.set.call(input, value);
            set = true;
        }
    } catch (e) {}
    if (!set) {
        try { input.value = value; } catch (e) {}
    }
    try {
        var comp = input.__vueParentComponent || input.__vue__ || (input.parentNode && input.parentNode.__vue__);
        var emit = comp && (comp.emit || comp.$emit);
        if (typeof emit === 'function') {
            emit.call(comp, 'input', value);
            emit.call(comp, 'update:modelValue', value);
        }
    } catch (e) {}
    try {
        var ev;
        try {
            ev = new InputEvent('input', {bubbles: true, data: value, inputType: 'insertFromPaste'});
        } catch (e2) {
            ev = new Event('input', {bubbles: true});
        }
        input.dispatchEvent(ev);
    } catch (e) {}
    try { input.dispatchEvent(new Event('change', {bubbles: true})); } catch (e) {}
    try { input.dispatchEvent(new KeyboardEvent('keyup', {bubbles: true, key: '0'})); } catch (e) {}
    return true;
}

function readInputValue(input) {
    try {
        return noSpace(input.value);
    } catch (e) {
        return '';
    }
}

function isSelectLikeInput(input) {
    try {
        if (!input || input.readOnly || input.disabled) return true;
        if (closestOf(input, '.el-select, .ant-select, .ivu-select, [role=combobox], .el-date-editor, .el-cascader'))
            return true;
        var role = (input.getAttribute('role') || '').toLowerCase();
        if (role === 'combobox' || role === 'listbox') return true;
        var ph = input.getAttribute('placeholder') || '';
        return /证件类型|请选择|选择/.test(ph) && !/号码|证件号|身份证/.test(ph);
    } catch (e) {
        return true;
    }
}

function labelLooksIdCard(text) {
    var t = String(text == null ? '' : text).replace(/[:：\s*＊]/g, '');
    if (!t) return false;
    if (t === '身份证号码' || t === '证件号码' || t === '身份证号' || t === '证件号') return true;
    if (t.indexOf('证件类型') >= 0) return false;
    return t.indexOf('身份证号码') === 0 || t.indexOf('证件号码') === 0;
}

function pickTextInput(root) {
    var list = queryAll('input', root);
    for (var i = 0; i < list.length; i++) {
        var input = list[i];
        var type = (input.getAttribute('type') || '').toLowerCase();
        if (['hidden', 'checkbox', 'radio', 'button', 'submit'].indexOf(type) >= 0) continue;
        if (visible(input) && !isSelectLikeInput(input)) return input;
    }
    return null;
}

function findIdCardInput() {
    var items = queryAll('.el-form-item, .ant-form-item, .ivu-form-item, .form-item');
    for (var i = 0; i < items.length; i++) {
        var label = items[i].querySelector('.el-form-item__label, .ant-form-item-label, .ivu-form-item-label, label');
        if (!label || !labelLooksIdCard(textOf(label))) continue;
        var content = items[i].querySelector('.el-form-item__content, .ant-form-item-control, .ivu-form-item-content');
        var found = pickTextInput(content || items[i]);
        if (found) return found;
    }
    var labels = queryAll('label');
    for (var j = 0; j < labels.length; j++) {
        if (!labelLooksIdCard(textOf(labels[j]))) continue;
        var forId = labels[j].getAttribute('for');
        var named = forId ? document.getElementById(forId) : null;
        if (named && named.tagName === 'INPUT' && !isSelectLikeInput(named)) return named;
        var box = closestOf(labels[j], '.el-form-item, .ant-form-item, .form-item, tr, li, div') || labels[j].parentNode;
        var inBox = box ? pickTextInput(box) : null;
        if (inBox) return inBox;
    }
    var inputs = queryAll('input');
    for (var k = 0; k < inputs.length; k++) {
        var el = inputs[k];
        if (!visible(el) || isSelectLikeInput(el)) continue;
        var attrs = ['placeholder', 'aria-label', 'name', 'id'].map(function (a) {
            return (el.getAttribute(a) || '').toLowerCase();
        });
        for (var p = 0; p < ID_NAME_PATTERNS.length; p++) {
            if (attrs.some(function (v) { return v.indexOf(ID_NAME_PATTERNS[p]) >= 0; })) return el;
        }
    }
    for (var m = 0; m < inputs.length; m++) {
        var ml = inputs[m].getAttribute('maxlength');
        if ((ml === '18' || ml === '20') && visible(inputs[m]) && !isSelectLikeInput(inputs[m])) return inputs[m];
    }
    return null;
}

function clickQuery() {
    var el = findByText(['查询', '查 询'], ['button', '.el-button', 'a', '[role=button]', '.ant-btn', 'span', 'div']);
    if (el && textOf(el).length <= 8) return clickEl(el);
    var buttons = queryAll('button,.el-button,.ant-btn');
    for (var i = 0; i < buttons.length; i++) {
        var t = textOf(buttons[i]);
        if (t === '查询' || t === '查 询') return clickEl(buttons[i]);
    }
    return false;
}

function buttonText(el) {
    var t = noSpace(textOf(el));
    if (!t) {
        try { t = noSpace(el.value); } catch (e) {}
    }
    return t;
}

function clickQueryHard() {
    try { window.scrollTo(0, 0); } catch (e) {}
    if (clickQuery()) return true;
    var list = queryAll('button,.el-button,.ant-btn,[role=button],span.el-button,a.el-button,input[type=button],input[type=submit]');
    for (var i = 0; i < list.length; i++) {
        var t = buttonText(list[i]);
        if (!visible(list[i]) || !(t === '查询' || (t.indexOf('查询') === 0 && t.length <= 6))) continue;
        if (clickEl(closestOf(list[i], 'button,.el-button,.ant-btn,[role=button]') || list[i])) return true;
    }
    var input = findIdCardInput();
    var box = (input && closestOf(input, 'form,.el-form,.search,.query,.el-card,.el-row,div')) || document.body;
    var near = queryAll('button,.el-button,.ant-btn,[role=button],input[type=button],input[type=submit]', box);
    for (var j = 0; j < near.length; j++) {
        var n = buttonText(near[j]);
        if (visible(near[j]) && (n === '查询' || (n.indexOf('查询') >= 0 && n.length <= 8)) && clickEl(near[j])) return true;
    }
    var primary = queryAll('.el-button--primary,button.el-button--primary,.ant-btn-primary', box);
    for (var k = 0; k < primary.length; k++) {
        var p = buttonText(primary[k]);
        if (visible(primary[k]) && p.indexOf('查询') >= 0 && p.length <= 8 && clickEl(primary[k])) return true;
    }
    return false;
}

function triggerQueryPreferEnter(input) {
    if (!input) return clickQuery();
    try { input.focus(); } catch (e) {}
    ['keydown', 'keypress', 'keyup'].forEach(function (type) {
        try {
            input.dispatchEvent(new KeyboardEvent(type, {key: 'Enter', code: 'Enter', keyCode: 13, which: 13,
                                                         bubbles: true, cancelable: true}));
        } catch (e) {}
    });
    return true;
}

function pageIsLoading() {
    return queryAll(LOADING_SELECTOR).some(function (el) {
        if (!visible(el)) return false;
        try {
            var cs = getComputedStyle(el);
            return cs.display !== 'none' && cs.visibility !== 'hidden' && !(parseFloat(cs.opacity) < 0.05);
        } catch (e) {
            return false;
        }
    });
}

function countResultRows() {
    return queryAll(RESULT_ROW_SELECTOR).length;
}

function pageHasQueryData() {
    if (countResultRows() > 0) return true;
    var filled = queryAll('.el-table__body tr,.el-descriptions-item,.ant-table-row,.ant-descriptions-item').filter(function (el) {
        return visible(el) && noSpace(textOf(el)).length >= 2;
    });
    return filled.length >= 3;
}

function pageSaysNotFound() {
    var texts = [];
    queryAll('.el-message, .el-message-box, .el-dialog, .el-overlay, .ant-modal, .ant-message, [role=dialog], ' +
             '.ivu-modal, .ivu-message').forEach(function (el) {
        if (visible(el)) texts.push(textOf(el));
    });
    try { texts.push(textOf(document.body)); } catch (e) {}
    return texts.join('\n').indexOf(NOT_FOUND_TEXT) >= 0;
}

function pageDataFinger() {
    try {
        return countResultRows() + '|' + (pageHasQueryData() ? 1 : 0) + '|' + (pageSaysNotFound() ? 'nf' : 'ok');
    } catch (e) {
        return '';
    }
}

function clickNotFoundConfirm() {
    var dialogs = queryAll('.el-message-box,.el-dialog,.ant-modal,[role=dialog],.ivu-modal');
    for (var i = 0; i < dialogs.length; i++) {
        if (textOf(dialogs[i]).indexOf(NOT_FOUND_TEXT) < 0) continue;
        var buttons = queryAll('button,.el-button,.ant-btn', dialogs[i]).filter(function (b) {
            var t = textOf(b);
            return t === '确定' || t === '确 定' || t === 'OK';
        });
        if (buttons.length) {
            clickEl(buttons[0]);
            return true;
        }
    }
    return false;
}

function captureBlocked() {
    return VAMOR_CAPTURE_SCRIPT && !!(window.__vamorYibaoAuditOnly || window.__vamorYibaoForceAuditOnly ||
                                      window.__vamorYibaoBlockFullCapture);
}

function tablesOf(doc, out) {
    queryAll('.el-table, table', doc).forEach(function (table) {
        var headers = [];
        queryAll('.el-table__header-wrapper th, thead th, .el-table__header th', table).forEach(function (th) {
            var t = textOf(th);
            if (t) headers.push(t);
        });
        var rows = [];
        queryAll('.el-table__body-wrapper tbody tr, .el-table__body tr, tbody tr', table).forEach(function (tr) {
            var cells = queryAll('td', tr).map(function (td) {
                var inner = VAMOR_CAPTURE_SCRIPT ? td.querySelector('.cell') : null;
                return textOf(inner || td);
            });
            if (cells.some(function (c) { return noSpace(c).length > 0; })) rows.push(cells);
        });
        if (headers.length || rows.length) out.push({headers: headers, rows: rows});
    });
}

function extractTables() {
    var out = [];
    if (captureBlocked()) return out;
    tablesOf(document, out);
    if (VAMOR_CAPTURE_SCRIPT) {
        for (var i = 0; i < window.frames.length; i++) {
            try {
                var doc = window.frames[i].document;
                if (doc) tablesOf(doc, out);
            } catch (e) {}  // a frame of another origin
        }
    }
    return out;
}

function headerMatchScore(header, want) {
    var h = noSpace(header), w = noSpace(want);
    if (!h || !w) return -1;
    if (h === w) return 1000 + w.length;
    if (h.indexOf(w) === 0) return 500 + w.length;
    if (h.indexOf(w) >= 0) return 300 + w.length;
    if (h.length >= 2 && w.indexOf(h) === 0) return 200 + h.length;
    if (h.length >= 2 && w.indexOf(h) >= 0) return 100 + h.length;
    return -1;
}

function buildColumnIndex(headers, wanted) {
    var index = wanted.map(function () { return -1; });
    var used = headers.map(function () { return false; });
    wanted.forEach(function (name, wi) {
        for (var h = 0; h < headers.length; h++) {
            if (!used[h] && noSpace(headers[h]) === name) {
                index[wi] = h;
                used[h] = true;
                return;
            }
        }
    });
    // Long names first, so that a short name never takes the column of a longer one it is part of.
    var rest = wanted.map(function (name, wi) { return wi; }).filter(function (wi) { return index[wi] < 0; });
    rest.sort(function (a, b) { return noSpace(wanted[b]).length - noSpace(wanted[a]).length || a - b; });
    rest.forEach(function (wi) {
        var best = -1, bestScore = -1;
        for (var h = 0; h < headers.length; h++) {
            if (used[h]) continue;
            var score = headerMatchScore(headers[h], wanted[wi]);
            if (score > bestScore) {
                bestScore = score;
                best = h;
            }
        }
        if (best >= 0 && bestScore >= 0) {
            index[wi] = best;
            used[best] = true;
        }
    });
    return index;
}

function mapTable(wanted) {
    var tables = extractTables();
    var best = null, bestIndex = null, bestCount = 0;
    tables.forEach(function (t) {
        var index = buildColumnIndex(t.headers, wanted);
        var count = index.filter(function (i) { return i >= 0; }).length;
        if (count > bestCount) {
            best = t;
            bestIndex = index;
            bestCount = count;
        }
    });
    if (!best) return [];
    var out = [];
    best.rows.forEach(function (row) {
        var obj = {}, any = false;
        wanted.forEach(function (name, wi) {
            var i = bestIndex[wi];
            var v = i >= 0 && i < row.length ? row[i] : '';
            obj[name] = v;
            if (v) any = true;
        });
        if (any) out.push(obj);
    });
    return out;
}

function pageMeasure() {
    var rows = 0;
    extractTables().forEach(function (t) { rows += t.rows.length; });
    var chars = 0;
    try { chars = noSpace(document.body.innerText || document.body.textContent).length; } catch (e) {}
    return rows + chars;
}

function waitStable(maxChecks, cont) {
    var made = 0, prev = null, steadyRun = 0;
    function measureStable() {
        var m = pageMeasure();
        made++;
        var steady = prev !== null && m > 40 && Math.abs(m - prev) <= 20;
        prev = m;
        steadyRun = steady ? steadyRun + 1 : 0;
        if (steadyRun >= 2 || made >= maxChecks + 1) {
            cont();
            return;
        }
        vamorLater(measureStable, 450);
    }
    vamorLater(measureStable, 600);
}

// A timer that the capture script's timer guard lets through (the reading script has no guard).
function vamorLater(fn, ms) {
    fn.__vamorKeep = true;
    return window.setTimeout(fn, ms);
}
