import { Stack, Tabs, Title } from '@mantine/core';
import { useSearchParams } from 'react-router-dom';
import { useTranslation } from 'react-i18next';
import { BackupsPanel } from './BackupsPanel';
import { EncryptionPanel } from './EncryptionPanel';
import { PortfolioExport } from './PortfolioExport';

export default function DataSafetyPage() {
  const { t } = useTranslation();
  const [params, setParams] = useSearchParams();
  const tab = params.get('tab') ?? 'backups';
  return (
    <Stack gap="sm" pb="xl">
      <Title order={3}>{t('ui.nav.dataSafety')}</Title>
      <Tabs value={tab} onChange={(v) => setParams(v && v !== 'backups' ? { tab: v } : {}, { replace: true })} keepMounted={false}>
        <Tabs.List mb="sm">
          <Tabs.Tab value="backups" data-testid="tab-backups">{t('ui.backup.title')}</Tabs.Tab>
          <Tabs.Tab value="encryption" data-testid="tab-encryption">{t('ui.encryption.title')}</Tabs.Tab>
          <Tabs.Tab value="export" data-testid="tab-export">{t('ui.portfolio.title')}</Tabs.Tab>
        </Tabs.List>
        <Tabs.Panel value="backups"><BackupsPanel /></Tabs.Panel>
        <Tabs.Panel value="encryption"><EncryptionPanel /></Tabs.Panel>
        <Tabs.Panel value="export"><PortfolioExport /></Tabs.Panel>
      </Tabs>
    </Stack>
  );
}
