import { expect, test, type Page } from '@playwright/test';
import { ADMIN, login, useEnglish } from './helpers';

const NUMBER = 'WPS-E2E-001';

async function fillField(page: Page, field: string, value: string) {
  await page.locator(`[data-field="${field}"]`).first().fill(value);
}

/** Draws a closed pass through three canvas points (0..200 units). */
async function drawPass(page: Page, points: [number, number][]) {
  const canvas = page.getByTestId('sequence-canvas');
  const box = (await canvas.boundingBox())!;
  for (const [u, v] of points) await canvas.click({ position: { x: (u / 200) * box.width, y: (v / 200) * box.height } });
  await page.getByTestId('sequence-finish').click();
}

async function downloadPdf(page: Page, locale: string): Promise<Buffer> {
  await page.getByTestId('pdf-locale').click();
  await page.getByRole('option', { name: locale, exact: true }).click();
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('pdf-download').click()]);
  const stream = await download.createReadStream();
  const chunks: Buffer[] = [];
  for await (const chunk of stream) chunks.push(chunk as Buffer);
  return Buffer.concat(chunks);
}

test.describe.serial('main road', () => {
  test('first start sets up the administrator', async ({ page }) => {
    await useEnglish(page);
    await page.goto('/documents');
    await expect(page).toHaveURL(/\/setup$/);
    await page.screenshot({ path: 'e2e/output/screens/setup-1366x768.png' });
    await page.getByLabel('User name').fill(ADMIN.username);
    await page.getByLabel('Display name').fill(ADMIN.display);
    await page.getByLabel(/^Password/).fill(ADMIN.password);
    await page.getByLabel('Repeat password').fill('different');
    await expect(page.getByText('The passwords do not match')).toBeVisible();
    await page.getByLabel('Repeat password').fill(ADMIN.password);
    await page.getByRole('button', { name: 'Create administrator' }).click();
    await expect(page.getByTestId('current-user')).toHaveText(ADMIN.display);
    await expect(page.getByTestId('stats-wps')).toBeVisible();
    // Setup is over for good: the page now leads away from it.
    await page.goto('/setup');
    await expect(page).not.toHaveURL(/\/setup$/);
  });

  test('a WPS with three processes, a 2-4 gap and two passes is saved, reopened, printed, duplicated, approved and found', async ({ page }) => {
    await useEnglish(page);
    await login(page, ADMIN.username, ADMIN.password);

    // Folder
    await page.goto('/documents');
    await page.getByTestId('new-folder').click();
    await page.getByTestId('folder-name').fill('Boiler shop');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByTestId('folder-Boiler shop').click();
    await expect(page).toHaveURL(/folder=\d+/);

    // New WPS inside the folder
    await page.getByTestId('new-document').click();
    await page.getByRole('menuitem', { name: 'Welding Procedure Specification (WPS)', exact: true }).click();
    await expect(page).toHaveURL(/\/wps\/new/);
    await fillField(page, 'wps_nr', NUMBER);
    await fillField(page, 'bezeichnung', 'Boiler tube P265GH butt weld E2E-road');
    await fillField(page, 'schweissprozess', '141/135/111');
    await fillField(page, 'werkstoffdicke', '12');

    // Three runs with three processes: the columns follow the processes.
    const runs = page.getByTestId('runs');
    for (const process of ['141', '135', '111']) {
      await page.getByTestId('runs-add').click();
      const row = runs.getByTestId('runs-row').last();
      await row.locator('[data-cell="prozess"]').fill(process);
      await row.locator('[data-cell="prozess"]').press('Escape');
    }
    await expect(runs.getByTestId('runs-row')).toHaveCount(3);
    await expect(runs.getByText('Tungsten electrode Ø')).toBeVisible();
    await expect(runs.getByText('Wire feed speed')).toBeVisible();
    await runs.getByTestId('runs-row').nth(0).locator('[data-cell="strom"]').fill('95');
    await runs.getByTestId('runs-row').nth(1).locator('[data-cell="drahtvorschub"]').fill('8.5');

    // Parametric joint: the thickness comes from the record, the gap is a range.
    const svgRequest = page.waitForRequest((r) => r.url().includes('/api/joint-svg') && r.url().includes('gap=2-4'));
    await page.locator('[data-param="gap"]').fill('2-4');
    const request = await svgRequest;
    expect(new URL(request.url()).searchParams.get('thickness')).toBe('12');
    await expect(page.getByTestId('joint-preview').locator('img')).toBeVisible();

    // Two passes on the weld-sequence canvas
    await page.getByTestId('tab-sequence').click();
    await drawPass(page, [[90, 110], [110, 110], [100, 95]]);
    await drawPass(page, [[85, 95], [115, 95], [100, 80]]);
    await expect(page.getByTestId('sequence-pass')).toHaveCount(2);

    await page.keyboard.press('Control+s');
    await expect(page).toHaveURL(/\/wps\/\d+$/);
    await expect(page.getByTestId('save')).toBeDisabled();
    const id = Number(page.url().split('/').pop());

    // Reopen: everything came back from the server.
    await page.reload();
    await expect(page.locator('[data-field="bezeichnung"]')).toHaveValue('Boiler tube P265GH butt weld E2E-road');
    await expect(page.getByTestId('runs').getByTestId('runs-row')).toHaveCount(3);
    await expect(page.locator('[data-param="gap"]')).toHaveValue('2-4');
    await page.getByTestId('tab-sequence').click();
    await expect(page.getByTestId('sequence-pass')).toHaveCount(2);
    const stored = await (await page.request.get(`/api/wps/${id}`)).json();
    expect(stored.joint_design_config.params).toMatchObject({ gap: '2-4', thickness: '12' });
    expect(stored.weld_sequence_config.segments.map((s: { label: string }) => s.label)).toEqual(['1', '2']);
    expect(stored.lagen.map((r: { prozess: string }) => r.prozess)).toEqual(['141', '135', '111']);
    expect(stored.folder_id).not.toBeNull();

    // Printed in German and in English
    for (const locale of ['Deutsch', 'English']) {
      const pdf = await downloadPdf(page, locale);
      expect(pdf.subarray(0, 5).toString()).toBe('%PDF-');
      expect(pdf.length).toBeGreaterThan(5000);
    }

    // Duplicate as a WPS: a new draft with its own number
    await page.getByTestId('duplicate').click();
    await page.getByTestId('duplicate-wps').click();
    await expect(page.getByTestId('editor-title')).toHaveText(`${NUMBER}-Copy`);
    expect(Number(page.url().split('/').pop())).not.toBe(id);

    // Approve the original as administrator
    await page.goto(`/wps/${id}`);
    await page.getByTestId('status-approved').click();
    await expect(page.getByText('Approved').first()).toBeVisible();
    expect((await (await page.request.get(`/api/wps/${id}`)).json()).status).toBe('approved');

    // Found in the list by search
    await page.goto('/documents');
    await page.getByTestId('search').fill('E2E-road');
    await expect(page.getByTestId('document-row')).toHaveCount(2);
    await page.getByTestId('search').fill(`${NUMBER}-Copy`);
    await expect(page.getByTestId('document-row')).toHaveCount(1);
    await page.getByTestId('document-row').click();
    await expect(page.getByTestId('editor-title')).toHaveText(`${NUMBER}-Copy`);
  });

  test('a refused body shows the server message at its field', async ({ page }) => {
    await useEnglish(page);
    await login(page, ADMIN.username, ADMIN.password);
    await page.goto('/documents');
    await page.getByTestId('search').fill(`${NUMBER}-Copy`);
    await expect(page.getByTestId('document-row')).toHaveCount(1);
    await page.getByTestId('document-row').click();
    // The first run's number goes out as a number instead of a text: the server answers 422 for that cell.
    await page.route(/\/api\/wps\/\d+$/, async (route) => {
      if (route.request().method() !== 'PUT') return route.continue();
      const body = JSON.parse(route.request().postData() ?? '{}');
      body.lagen[0].raupe = 1;
      await route.continue({ postData: JSON.stringify(body) });
    });
    await page.getByTestId('runs').getByTestId('runs-row').first().locator('[data-cell="raupe"]').fill('1-2');
    await page.getByTestId('save').click();
    const cell = page.getByTestId('runs').getByTestId('runs-row').first();
    await expect(cell.getByText('Input should be a valid string')).toBeVisible();
  });
});
