import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test, type Page } from '@playwright/test';
import { ADMIN, login, useEnglish } from './helpers';
import { zipStored } from './zip';

const SCREENS = 'e2e/output/screens';

async function downloaded(page: Page, testId: string): Promise<{ name: string; bytes: Buffer }> {
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId(testId).click()]);
  const chunks: Buffer[] = [];
  for await (const chunk of await download.createReadStream()) chunks.push(chunk as Buffer);
  return { name: download.suggestedFilename(), bytes: Buffer.concat(chunks) };
}

function pdfText(bytes: Buffer): string {
  const dir = mkdtempSync(join(tmpdir(), 'tavrin-pdf-'));
  try {
    writeFileSync(join(dir, 'doc.pdf'), bytes);
    return execFileSync('pdftotext', ['-layout', join(dir, 'doc.pdf'), '-'], { encoding: 'utf8' });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test.describe.serial('procedure documents, import and catalogues', () => {
  test('an ASME PQR in inch units: base metal from the catalogue, tensile rows printed in inch and psi, duplicated', async ({ page }) => {
    await useEnglish(page);
    await login(page, ADMIN.username, ADMIN.password);

    // An own base metal in the catalogue, found again by two search terms.
    await page.goto('/catalogues');
    await page.getByTestId('catalogue-new').click();
    await page.locator('[data-field="group_id"]').fill('1.2');
    await page.locator('[data-field="name"]').fill('SA-516 Grade 70');
    await page.locator('[data-field="number"]').fill('K02700');
    await page.locator('[data-field="reference"]').fill('ASME SA-516');
    await page.getByTestId('catalogue-create').click();
    await page.getByTestId('catalogue-search').fill('SA-516 K02700');
    await expect(page.getByTestId('catalogue-row')).toHaveCount(1);
    await page.screenshot({ path: `${SCREENS}/catalogues-1366x768.png` });

    await page.goto('/documents?tab=wpqr');
    await page.getByTestId('new-document').click();
    await page.getByTestId('new-asme_pqr').click();
    await expect(page).toHaveURL(/\/asme-pqr\/new/);
    await page.locator('[data-field="pqr_nr"]').fill('PQR-E2E-IN');
    await page.locator('[data-field="organization_name"]').fill('Gulf Pressure Vessels Inc.');
    // Imperial units; nothing entered yet, so the values are kept as they are.
    await page.getByTestId('unit-system').click();
    await page.getByRole('option', { name: 'inch / °F', exact: true }).click();
    await page.getByTestId('units-keep').click();
    await page.getByTestId('processes-row').first().locator('[data-cell="process"]').fill('GTAW');
    await page.getByTestId('processes-row').first().locator('[data-cell="type"]').fill('Manual');
    await page.getByTestId('pick-base-metal-1').click();
    await expect(page.getByTestId('catalogue-row').first()).toBeVisible();
    await page.screenshot({ path: `${SCREENS}/catalogue-picker-1366x768.png` });
    await page.getByTestId('catalogue-search').fill('K02700');
    await expect(page.getByTestId('catalogue-row')).toHaveCount(1);
    await page.getByTestId('catalogue-row').first().click();
    await expect(page.locator('[data-field="base_metals_data.type_grade_1"]')).toHaveValue('SA-516 Grade 70 K02700');
    await expect(page.locator('[data-field="base_metals_data.spec_1"]')).toHaveValue('ASME SA-516');
    await expect(page.getByText('Thickness (inch)', { exact: false }).first()).toBeVisible();
    await page.locator('[data-field="base_metals_data.thickness"]').fill('0.5');
    await page.locator('[data-cell="gas.shielding_flow"]').fill('40');
    for (const [no, stress] of [['T1', '72100'], ['T2', '71800']]) {
      await page.getByTestId('tensile-tests-add').click();
      const row = page.getByTestId('tensile-tests-row').last();
      await row.locator('[data-cell="specimen_no"]').fill(no);
      await row.locator('[data-cell="width"]').fill('0.752');
      await row.locator('[data-cell="thickness"]').fill('0.498');
      await row.locator('[data-cell="ultimate_stress"]').fill(stress);
      await row.locator('[data-cell="failure_type"]').fill('ductile, base metal');
    }
    await page.getByTestId('save').click();
    await expect(page).toHaveURL(/\/asme-pqr\/\d+$/);
    const id = page.url().split('/').pop();
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: `${SCREENS}/asme-pqr-1366x768.png` });
    await page.getByTestId('tensile-tests').scrollIntoViewIfNeeded();
    await page.screenshot({ path: `${SCREENS}/asme-pqr-tests-1366x768.png` });

    const stored = await (await page.request.get(`/api/asme-pqr/${id}`)).json();
    expect(stored.unit_system).toBe('imperial');
    expect(stored.tensile_tests.map((r: { ultimate_stress: string }) => r.ultimate_stress)).toEqual(['72100', '71800']);
    expect(stored.welding_processes[0]).toMatchObject({ process: 'GTAW', gas: { shielding_flow: '40' } });

    await page.getByTestId('status-created').click();
    await expect(page.getByTestId('status-created')).toHaveCount(0);
    const pdf = await downloaded(page, 'pdf-download');
    expect(pdf.name).toBe('ASME_PQR_PQR-E2E-IN.pdf');
    const text = pdfText(pdf.bytes);
    expect(text).toContain('PQR-E2E-IN');
    expect(text).toMatch(/\(inch\)/);
    expect(text).toContain('psi');
    expect(text).not.toContain('MPa');
    expect(text).toContain('72100');
    expect(text).toContain('71800');
    expect(text).toContain('ft³/h');

    // Back to metric with conversion: the coupon and the rows follow.
    await page.getByTestId('unit-system').click();
    await page.getByRole('option', { name: 'mm / °C', exact: true }).click();
    await page.getByTestId('units-convert').click();
    await expect(page.locator('[data-field="base_metals_data.thickness"]')).toHaveValue('12.7');
    await expect(page.getByTestId('tensile-tests-row').first().locator('[data-cell="ultimate_stress"]')).toHaveValue('497');
    await page.getByTestId('save').click();
    await expect(page.getByTestId('save')).toBeDisabled();

    await page.getByTestId('duplicate').click();
    await expect(page.getByTestId('editor-title')).toHaveText('PQR-E2E-IN-Copy');
    await expect(page.getByTestId('tensile-tests-row')).toHaveCount(2);
    await expect(page.getByText('Draft').first()).toBeVisible();
  });

  test('an AWS WPS keeps its process columns and opens from the list; an ASME WPS and an AWS PQR keep their lists and toughness sets', async ({ page }) => {
    await useEnglish(page);
    await login(page, ADMIN.username, ADMIN.password);
    await page.goto('/aws-wps/new');
    await page.locator('[data-field="wps_nr"]').fill('AWS-E2E-1');
    await page.locator('[data-field="qualification_method"]').fill('Prequalified');
    await page.getByTestId('processes-row').first().locator('[data-cell="process"]').fill('FCAW');
    await page.keyboard.press('Escape');
    await page.getByTestId('processes-add').click();
    await page.getByTestId('processes-row').last().locator('[data-cell="process"]').fill('SAW');
    await page.keyboard.press('Escape');
    await expect(page.getByTestId('process-electrical').locator('th')).toHaveCount(3);
    await page.getByTestId('process-electrical').locator('[data-cell="electrical.polarity"]').nth(1).fill('DCEP');
    await page.getByTestId('save').click();
    await expect(page).toHaveURL(/\/aws-wps\/\d+$/);
    await page.screenshot({ path: `${SCREENS}/aws-wps-1366x768.png` });

    await page.goto('/documents?tab=wps');
    await page.getByTestId('search').fill('AWS-E2E-1');
    await page.getByText('AWS-E2E-1').click();
    await expect(page).toHaveURL(/\/aws-wps\/\d+$/);
    await expect(page.getByTestId('process-electrical').locator('[data-cell="electrical.polarity"]').nth(1)).toHaveValue('DCEP');

    // An ASME WPS with its referred standards as a list.
    await page.goto('/asme-wps/new');
    await page.locator('[data-field="wps_nr"]').fill('ASME-WPS-E2E-1');
    await page.locator('[data-field="referred_standards"]').fill('ASME B31.3, ASME VIII-1');
    await expect(page.locator('[data-field="supporting_pqr"]')).toHaveCount(1);
    await page.locator('[data-field="supporting_pqr"]').fill('PQR-E2E-IN');
    await page.locator('[data-field="base_metals_data.thickness_groove"]').fill('5-40');
    await page.getByTestId('save').click();
    await expect(page).toHaveURL(/\/asme-wps\/\d+$/);
    const wps = await (await page.request.get(`/api/asme-wps/${page.url().split('/').pop()}`)).json();
    expect(wps.referred_standards).toEqual(['ASME B31.3', 'ASME VIII-1']);
    expect(wps.supporting_pqr).toEqual(['PQR-E2E-IN']);
    expect(wps.base_metals_data).toEqual({ thickness_groove: '5-40' });
    await page.screenshot({ path: `${SCREENS}/asme-wps-1366x768.png` });

    // An AWS PQR keeps its toughness sets in the shape its printed form reads: head values and rows.
    await page.goto('/aws-pqr/new');
    await page.locator('[data-field="pqr_nr"]').fill('AWS-PQR-E2E-1');
    await page.getByTestId('toughness-add').click();
    const set = page.getByTestId('toughness-section');
    await set.getByLabel(/Test temperature/).fill('-20');
    await set.getByTestId('toughness-0-add').click();
    await set.locator('[data-cell="specimen_no"]').fill('WM-1');
    await set.locator('[data-cell="energy"]').fill('54');
    await page.getByTestId('save').click();
    await expect(page).toHaveURL(/\/aws-pqr\/\d+$/);
    const pqr = await (await page.request.get(`/api/aws-pqr/${page.url().split('/').pop()}`)).json();
    expect(pqr.toughness_sections).toEqual([{ test_temp: '-20', rows: [{ specimen_no: 'WM-1', energy: '54' }] }]);
    await page.getByTestId('toughness-add').scrollIntoViewIfNeeded();
    await page.screenshot({ path: `${SCREENS}/aws-pqr-1366x768.png` });
  });

  test('a .pldx file imports into a WPS opened in the editor; a wrong file shows the server\'s words', async ({ page }) => {
    await useEnglish(page);
    await login(page, ADMIN.username, ADMIN.password);
    const xml = '<?xml version="1.0" encoding="utf-8"?><PlandorDocument>'
      + '<HeadData><Parameters><Parameter ID="44"><string>Rohrleitung DN50</string></Parameter>'
      + '<Parameter ID="46"><string>PLDX-E2E-1</string></Parameter><Parameter ID="47"><int>2</int></Parameter></Parameters></HeadData>'
      + '<WeldData><Parameters><Parameter ID="48"><string>Hamburg</string></Parameter><Parameter ID="51"><string>135</string></Parameter>'
      + '<Parameter ID="61"><double>12</double></Parameter><Parameter ID="66"><string>S355J2</string></Parameter></Parameters></WeldData>'
      + '</PlandorDocument>';
    await page.goto('/documents');
    await page.getByTestId('pldx-import').click();
    await page.screenshot({ path: `${SCREENS}/pldx-import-1366x768.png` });

    let chooser = page.waitForEvent('filechooser');
    await page.getByTestId('pldx-choose').click();
    await (await chooser).setFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('not a procedure') });
    await expect(page.getByTestId('pldx-error')).toHaveText('File must have .pldx extension');

    chooser = page.waitForEvent('filechooser');
    await page.getByTestId('pldx-choose').click();
    await (await chooser).setFiles({ name: 'broken.pldx', mimeType: 'application/octet-stream', buffer: Buffer.from('PK no archive') });
    await expect(page.getByTestId('pldx-error')).toContainText('Failed to parse PLDX file');

    // The good file arrives through the drop zone.
    const archive = [...zipStored([{ name: 'content/document.xml', data: xml }])];
    const transfer = await page.evaluateHandle((bytes) => {
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array(bytes)], 'dn50.pldx', { type: 'application/octet-stream' }));
      return data;
    }, archive);
    await page.getByTestId('pldx-drop').dispatchEvent('drop', { dataTransfer: transfer });
    await expect(page).toHaveURL(/\/wps\/\d+$/);
    await expect(page.getByTestId('editor-title')).toHaveText('PLDX-E2E-1');
    await expect(page.locator('[data-field="ort"]')).toHaveValue('Hamburg');
    await expect(page.locator('[data-field="werkstoffdicke"]')).toHaveValue('12');
    await expect(page.locator('[data-field="grundwerkstoff_1"]')).toHaveValue('S355J2');

    // The imported WPS takes a filler metal from the catalogue: designation, trade name and manufacturer.
    const fillers = await (await page.request.get('/api/filler-metals')).json();
    await page.getByTestId('pick-filler').click();
    await page.getByTestId('catalogue-search').fill(fillers[0].trade_name);
    await page.getByTestId('catalogue-row').filter({ hasText: fillers[0].manufacturer }).first().click();
    const filler = page.getByTestId('fillers-row').last();
    await expect(filler.locator('[data-cell="markenname"]')).toHaveValue(fillers[0].trade_name);
    await expect(filler.locator('[data-cell="hersteller"]')).toHaveValue(fillers[0].manufacturer);
  });

  test('the portfolio export downloads as one file', async ({ page }) => {
    await useEnglish(page);
    await login(page, ADMIN.username, ADMIN.password);
    await page.goto('/admin/data-safety?tab=export');
    const file = await downloaded(page, 'portfolio-export');
    expect(file.name).toMatch(/^wpk-export_.*\.tvx$/);
    const portfolio = JSON.parse(file.bytes.toString('utf8'));
    expect(portfolio.format).toBe('tavrin-wpk-export');
    expect(JSON.stringify(portfolio)).toContain('PLDX-E2E-1');
  });

  test('a backup is made, verified and restored over later changes', async ({ page }) => {
    await useEnglish(page);
    await login(page, ADMIN.username, ADMIN.password);
    await page.goto('/admin/data-safety');
    const folder = join(process.env.TAVRIN_E2E_DATA_DIR ?? tmpdir(), 'backups');
    await page.locator('[data-field="backup_path"]').fill(folder);
    await page.getByTestId('backup-settings-save').click();
    await expect(page.getByTestId('backup-status')).toContainText('No backup yet');

    await page.getByTestId('backup-now').click();
    await expect(page.getByTestId('verification-valid')).toHaveText('valid', { timeout: 60_000 });
    await expect(page.getByTestId('backup-row')).toHaveCount(1);
    await expect(page.getByTestId('log-row').first()).toContainText('valid');
    await page.getByTestId('backup-verify').click();
    await expect(page.getByTestId('verification-report')).toContainText('files with matching checksum');

    // A document made after the backup is gone once the backup is restored.
    const later = await page.request.post('/api/asme-wps', { data: { wps_nr: 'AFTER-BACKUP-1' } });
    expect(later.status()).toBe(201);
    await page.getByTestId('backup-restore').click();
    await expect(page.getByTestId('restore-replaces')).toContainText('the database');
    await expect(page.getByRole('dialog')).toContainText(/replaced by the backup tavrin_\d{8}_\d{6}\.zip/);
    await page.screenshot({ path: `${SCREENS}/backup-restore-1366x768.png` });
    await page.getByTestId('restore-confirm').click();
    await expect(page.getByText(/Backup tavrin_.* restored/)).toBeVisible({ timeout: 60_000 });
    const after = await (await page.request.get('/api/asme-wps', { params: { search: 'AFTER-BACKUP' } })).json();
    expect(after.total).toBe(0);
    // The safety copy taken before the restore is listed beside the backup.
    await expect(page.getByTestId('backup-row')).toHaveCount(2);
    await expect(page.getByTestId('backup-list')).toContainText('_pre_restore.zip');
    await page.screenshot({ path: `${SCREENS}/data-safety-1366x768.png`, fullPage: true });
  });
});

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address() as { port: number };
      probe.close(() => resolve(port));
    });
  });
}

/** A server of its own, so that it can be stopped and started again inside the test. */
async function startServer(port: number, dataDir: string): Promise<ChildProcess> {
  const child = spawn(process.env.TAVRIN_BIN ?? '../build/launcher/tavrin', [], {
    env: { ...process.env, TAVRIN_DATA_DIR: dataDir, TAVRIN_NO_BROWSER: '1', TAVRIN_CREDENTIAL_STORE: 'file', TAVRIN_PORT: String(port) },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  for (let i = 0; i < 300; i++) {
    try {
      const answer = await fetch(`http://127.0.0.1:${port}/api/auth/status`);
      if (answer.ok) return child;
    } catch { /* not up yet */ }
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  child.kill('SIGKILL');
  throw new Error('server did not start');
}

async function stopServer(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  await exited;
}

test('encryption is enabled, and a restarted server opens the database with the stored password', async ({ page }) => {
  test.setTimeout(240_000);
  const port = await freePort();
  const dataDir = mkdtempSync(join(tmpdir(), 'tavrin-e2e-enc-'));
  const base = `http://127.0.0.1:${port}`;
  let server = await startServer(port, dataDir);
  try {
    await useEnglish(page);
    const setup = await page.request.post(`${base}/api/auth/setup`, { data: { username: ADMIN.username, display_name: ADMIN.display, password: ADMIN.password } });
    expect(setup.ok()).toBeTruthy();
    // Setting up signs the administrator in.
    await page.goto(`${base}/`);
    await expect(page.getByTestId('current-user')).toBeVisible();
    expect((await page.request.post(`${base}/api/aws-pqr`, { data: { pqr_nr: 'PQR-BEFORE-ENC' } })).status()).toBe(201);

    await page.goto(`${base}/admin/data-safety?tab=encryption`);
    await expect(page.getByTestId('encryption-state')).toHaveText('not encrypted');
    await page.getByTestId('encryption-password').fill('abc');
    await page.getByTestId('encryption-repeat').fill('abc');
    await page.getByTestId('encryption-submit').click();
    await expect(page.getByTestId('encryption-error')).toHaveText('Password must be at least 4 characters');
    await page.getByTestId('encryption-password').fill('Schweiß-Naht-2026');
    await page.getByTestId('encryption-repeat').fill('Schweiß-Naht-2026');
    await page.getByTestId('encryption-submit').click();
    await expect(page.getByTestId('encryption-state')).toHaveText('encrypted', { timeout: 60_000 });

    await stopServer(server);
    server = await startServer(port, dataDir);
    await page.context().clearCookies();
    await login(page, ADMIN.username, ADMIN.password, base);
    await page.goto(`${base}/admin/data-safety?tab=encryption`);
    await expect(page.getByTestId('encryption-state')).toHaveText('encrypted');
    const list = await (await page.request.get(`${base}/api/aws-pqr`)).json();
    expect(list.items.map((r: { pqr_nr: string }) => r.pqr_nr)).toContain('PQR-BEFORE-ENC');
    await page.screenshot({ path: `${SCREENS}/encryption-1366x768.png` });

    // Changing the password with a wrong current one is refused in the server's words.
    await page.getByTestId('encryption-password').fill('wrong-password');
    await page.getByTestId('encryption-new').fill('Neues-Passwort-1');
    await page.getByTestId('encryption-repeat').fill('Neues-Passwort-1');
    await page.getByTestId('encryption-submit').click();
    await expect(page.getByTestId('encryption-error')).toHaveText('Invalid password');
  } finally {
    await stopServer(server);
    rmSync(dataDir, { recursive: true, force: true });
  }
});
