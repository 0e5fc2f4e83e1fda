import { useState } from 'react';
import { Button, Group, Paper, Text, Title } from '@mantine/core';
import { useTranslation } from 'react-i18next';
import { requestBlob, saveBlob } from '../api/client';
import { useAuth } from '../auth/AuthContext';
import { notifyError } from '../ui/errors';

/** The portfolio of welders, qualifications and procedure documents as one JSON file for use elsewhere. */
export function PortfolioExport() {
  const { t } = useTranslation();
  const { can } = useAuth();
  const [busy, setBusy] = useState(false);
  async function download() {
    setBusy(true);
    try {
      const answer = await requestBlob('/api/settings/wpk-export');
      saveBlob(answer.blob, answer.filename ?? 'wpk-export.tvx');
    } catch (e) {
      notifyError(e, t('ui.portfolio.failed'));
    } finally {
      setBusy(false);
    }
  }
  return (
    <Paper withBorder p="md">
      <Group justify="space-between">
        <div>
          <Title order={5} c="indigo.9">{t('ui.portfolio.title')}</Title>
          <Text size="sm" mt={4}>{t('ui.portfolio.text')}</Text>
        </div>
        <Button variant="default" onClick={() => void download()} loading={busy} disabled={!can('settings.edit')} data-testid="portfolio-export">
          {t('ui.portfolio.download')}
        </Button>
      </Group>
    </Paper>
  );
}
