import { Anchor, Badge, Card, Group, SimpleGrid, Stack, Text, Title } from '@mantine/core';
import { Link } from 'react-router-dom';
import { useTranslation } from 'react-i18next';
import { DueConfirmations, SEVERITY_COLORS, useReminders } from './RemindersPage';

/** The dashboard's view of the welder register: reminders by severity and the confirmations now due. */
export default function DashboardReminders() {
  const { t } = useTranslation();
  const list = useReminders(false);
  const rows = (list.data?.notifications ?? []).slice(0, 6);
  return (
    <SimpleGrid cols={{ base: 1, md: 2 }} maw={1100}>
      <Card withBorder padding="lg" data-testid="dashboard-reminders">
        <Group justify="space-between" mb="sm">
          <Title order={4}>{t('ui.reminders.title')}</Title>
          <Anchor component={Link} to="/reminders">{t('ui.dashboard.openList')}</Anchor>
        </Group>
        <Group gap="xs" mb="sm">
          {(['expired', 'alarm', 'warning'] as const).map((s) => (
            <Badge key={s} color={SEVERITY_COLORS[s]} variant="light" size="lg">{t(`ui.reminders.severity.${s}`)}: {list.data?.counts[s] ?? 0}</Badge>
          ))}
        </Group>
        <Stack gap={4}>
          {rows.map((r) => (
            <Group key={`${r.qualification_id}:${r.type}`} gap="xs" wrap="nowrap" data-testid="dashboard-reminder">
              <Badge size="xs" color={SEVERITY_COLORS[r.severity]} variant="filled" miw={80} style={{ flexShrink: 0, overflow: 'visible' }}>{t(`ui.reminders.severity.${r.severity}`)}</Badge>
              <Anchor component={Link} to={`/welders/${r.welder_id}/qualifications/${r.qualification_id}`} size="sm" truncate style={{ flex: 1 }}>
                {r.welder_name} · {r.designation || r.standard}
              </Anchor>
              <Text size="xs" c="dimmed" style={{ whiteSpace: 'nowrap' }}>{t(`ui.reminders.type.${r.type}`)} · {t('ui.reminders.daysLeft', { count: r.days_remaining })}</Text>
            </Group>
          ))}
          {list.isSuccess && rows.length === 0 && <Text size="sm" c="dimmed">{t('ui.reminders.none')}</Text>}
        </Stack>
      </Card>
      <Card withBorder padding="lg">
        <Group justify="space-between" mb="sm">
          <Title order={4}>{t('ui.reminders.dueTitle')}</Title>
          <Anchor component={Link} to="/reminders?tab=due">{t('ui.dashboard.openList')}</Anchor>
        </Group>
        <DueConfirmations compact />
      </Card>
    </SimpleGrid>
  );
}
