import { lazy, Suspense } from 'react';
import { Anchor, Card, Group, SimpleGrid, Stack, Text, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { Link } from 'react-router-dom';
import { useTranslation } from 'react-i18next';
import { api } from '../api/client';
import { STATUSES, type Stats } from '../api/types';
import { StatusBadge } from '../ui/StatusBadge';

// The welder register's part of the dashboard loads with its own screens' code.
const DashboardReminders = lazy(() => import('../welders/DashboardReminders'));

function FamilyCard({ family, total, byStatus, recent, byType }: {
  family: 'wps' | 'wpqr'; total: number; byStatus: Record<string, number>; recent: number; byType?: Record<string, number>;
}) {
  const { t } = useTranslation();
  return (
    <Card withBorder padding="lg" data-testid={`stats-${family}`}>
      <Group justify="space-between" mb="sm">
        <Title order={4}>{t(`ui.dashboard.${family}Family`)}</Title>
        <Anchor component={Link} to={`/documents?tab=${family}`}>{t('ui.dashboard.openList')}</Anchor>
      </Group>
      <Group align="flex-end" gap="xl" mb="md">
        <div>
          <Text size="xs" c="dimmed">{t('ui.dashboard.total')}</Text>
          <Text fz={32} fw={700} lh={1}>{total}</Text>
        </div>
        <div>
          <Text size="xs" c="dimmed">{t('ui.dashboard.recentWeek')}</Text>
          <Text fz={22} fw={600} lh={1}>{recent}</Text>
        </div>
      </Group>
      <Stack gap={6}>
        {STATUSES.map((s) => (
          <Group key={s} justify="space-between">
            <Anchor component={Link} to={`/documents?tab=${family}&status=${s}`}><StatusBadge status={s} /></Anchor>
            <Text fw={500}>{byStatus[s] ?? 0}</Text>
          </Group>
        ))}
      </Stack>
      {byType && (
        <Stack gap={4} mt="md">
          <Text size="xs" c="dimmed">{t('ui.dashboard.byType')}</Text>
          {Object.entries(byType).map(([type, count]) => (
            <Group key={type} justify="space-between">
              <Text size="sm">{t(`doc.types.${type}`, { defaultValue: type })}</Text>
              <Text size="sm" fw={500}>{count}</Text>
            </Group>
          ))}
        </Stack>
      )}
    </Card>
  );
}

export function Dashboard() {
  const { t } = useTranslation();
  const stats = useQuery({ queryKey: ['stats'], queryFn: () => api.get<Stats>('/api/stats') });
  return (
    <Stack>
      <Title order={2}>{t('ui.nav.dashboard')}</Title>
      {stats.data && (
        <SimpleGrid cols={{ base: 1, md: 2 }} maw={1100}>
          <FamilyCard family="wps" total={stats.data.wps.total} byStatus={stats.data.wps.by_status} recent={stats.data.wps.recent_week} byType={stats.data.wps.by_type} />
          <FamilyCard family="wpqr" total={stats.data.wpqr.total} byStatus={stats.data.wpqr.by_status} recent={stats.data.wpqr.recent_week} />
        </SimpleGrid>
      )}
      <Suspense fallback={null}><DashboardReminders /></Suspense>
    </Stack>
  );
}
