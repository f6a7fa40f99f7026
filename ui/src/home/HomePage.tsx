// The home page: the three large tool cards, then the tabs with the feature gallery and the
// common tools ordered by how often the user opened them.
import { Flame } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { CommandBridge } from '../bridge/CommandBridge';
import { Tab, TabBar } from '../components/overlays';
import type { HeroActionId } from './cards';
import { CommonTools } from './CommonTools';
import { FeatureGallery } from './FeatureGallery';
import { HeroCards } from './HeroCards';
import { runHeroAction } from './heroActions';

type HomeTab = 'new' | 'common';

export default function HomePage() {
  const { t } = useTranslation('home');
  const navigate = useNavigate();
  const [tab, setTab] = useState<HomeTab>('new');

  const onAction = (id: HeroActionId) =>
    void runHeroAction(id, {
      pickFiles: (name, extensions) =>
        CommandBridge.getInstance().addFilesOrFolders({ name, multiple: true, extensions }),
      navigate: (route) => void navigate(route),
    }).catch((failure) => console.error('Failed to add files:', failure));

  const tabButton = (id: HomeTab, label: string, icon?: ReactNode) => (
    <Tab
      value={id}
      data-testid={`tab-${id}`}
      className="inline-flex items-center gap-1 rounded-full px-4 py-1.5 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring aria-selected:bg-primary aria-selected:text-primary-foreground"
    >
      {icon}
      {label}
    </Tab>
  );

  return (
    <div data-page="Home" className="flex flex-col gap-6 p-6">
      <HeroCards onAction={onAction} />
      <TabBar value={tab} onValueChange={setTab} className="flex gap-2">
        {tabButton('new', t('tabs.new'), <Flame className="size-4" aria-hidden />)}
        {tabButton('common', t('tabs.common'))}
      </TabBar>
      <div role="tabpanel" data-tab={tab}>
        {tab === 'new' ? <FeatureGallery /> : <CommonTools />}
      </div>
    </div>
  );
}
